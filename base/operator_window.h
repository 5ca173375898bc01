// The operator's window, as the service sees it: where log lines, alerts,
// close requests and news of the lease table go. Each front end implements
// it (the Windows dialog, the Linux console host), and so do the tests; the
// core is given one and never names a front end.
#pragma once

#include <cstdint>

class OperatorWindow {
 public:
  virtual ~OperatorWindow() = default;

  // Lines above this level are dropped before they are formatted. It is the
  // window's, so that each core logs at its own front end's threshold; a
  // front end that wants another sets it before anything is logged.
  uint32_t LogThreshold = 10;

  // Shows one log line in the log pane.
  virtual void LogLine(const char* line) = 0;
  // Shows the log lines the calling thread logged since its last flush,
  // where a front end holds them to write several at once. The service
  // thread flushes before it waits for the next batch of requests (and at
  // least every few milliseconds while they keep coming), and before a
  // probe waits.
  virtual void FlushLog() = 0;
  // Shows a modal alert; returns the button.
  virtual int Alert(const char* text, const char* caption, unsigned style) = 0;
  // Shows the same alert without waiting for it to be closed: the service
  // thread tells of a failure that it goes on despite.
  virtual void AlertLater(const char* text, const char* caption, unsigned style) = 0;
  // Queues a close request; it is handled after the current step.
  virtual void PostClose() = 0;
  // The start found a value of the settings that cannot be read, which a
  // Save of the form can mend: the dialog waits for that Save to start
  // again; a front end without a form closes.
  virtual void AwaitSettingsSave() { PostClose(); }
  // Tells the lease list that the lease table changed.
  virtual void RefreshLeaseList() = 0;
  // Waits up to milliseconds on the window's own thread while it goes on
  // serving what other threads send it, so that a thread which waits for
  // the service to be free never stops the window.
  virtual void WaitServingMessages(uint32_t milliseconds) = 0;
  // Sets the text of a field of the settings form (config/form_fields.h).
  virtual void SetFieldText(int control, const char* text) = 0;
  // Reads at most size - 1 characters of a settings field's text into out.
  virtual void GetFieldText(int control, char* out, uint32_t size) = 0;
};

// A window for a front end that shows nothing: lines and close requests are
// dropped, an alert answers its first button, and there is no form, so
// every field reads empty. A front end derives from it to take only what it
// needs.
class NullOperatorWindow : public OperatorWindow {
 public:
  void LogLine(const char*) override {}
  void FlushLog() override {}
  int Alert(const char*, const char*, unsigned) override { return 1; }  // IDOK
  void AlertLater(const char*, const char*, unsigned) override {}
  void PostClose() override {}
  void RefreshLeaseList() override {}
  void WaitServingMessages(uint32_t milliseconds) override;
  void SetFieldText(int, const char*) override {}
  void GetFieldText(int, char* out, uint32_t size) override {
    if (size > 0) out[0] = '\0';
  }
};
