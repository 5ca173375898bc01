// The operator's window, as the core and the front ends see it: the log
// sink, the alerts and close requests, the lease news and the window's
// thread together, and the settings form. Each front end implements it
// (the Windows dialog, the service's log, the Linux console host), and so
// do the tests; the core is given one and never names a front end. The
// parts below the core are given only the piece they need.
#pragma once

#include <cstdint>

#include "base/lease_news.h"
#include "base/log_sink.h"
#include "base/operator_alerts.h"
#include "base/window_thread.h"

class OperatorWindow : public LogSink,
                       public OperatorAlerts,
                       public LeaseNews,
                       public WindowThread {
 public:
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
  void WaitServingMessages(uint32_t milliseconds) override { waiting_.WaitServingMessages(milliseconds); }
  void SetFieldText(int, const char*) override {}
  void GetFieldText(int, char* out, uint32_t size) override {
    if (size > 0) out[0] = '\0';
  }

 private:
  NullWindowThread waiting_;
};
