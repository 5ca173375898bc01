// What the service says to the operator that must be seen, and what it asks
// of the front end: alerts, and a close request when a step of the start
// has failed.
#pragma once

class OperatorAlerts {
 public:
  virtual ~OperatorAlerts() = default;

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
};
