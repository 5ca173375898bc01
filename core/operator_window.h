// The operator's window, as the core and the front ends see it: the log
// sink, the alerts and close requests, the lease news and the window's
// thread together, and where the settings a start loads are shown. Each
// front end implements it (the Windows dialog, the service's log, the
// Linux console host), and so do the tests; the core is given one and
// never names a front end. The floors below the core are given only the
// piece they need.
#pragma once

#include <cstdint>

#include "base/lease_news.h"
#include "base/log_sink.h"
#include "base/operator_alerts.h"
#include "base/window_thread.h"
#include "config/form_fields.h"

class OperatorWindow : public LogSink,
                       public OperatorAlerts,
                       public LeaseNews,
                       public WindowThread {
 public:
  // Shows the settings that a start loaded in the settings form, where the
  // front end has one; a Save hands the form it reads to SaveCommand.
  virtual void ShowSettingsForm(const SettingsForm& form) = 0;
};

// A window for a front end that shows nothing: lines and close requests are
// dropped, an alert answers its first button, and there is no form. A
// front end derives from it to take only what it needs.
class NullOperatorWindow : public OperatorWindow {
 public:
  void LogLine(const char*) override {}
  void FlushLog() override {}
  int Alert(const char*, const char*, unsigned) override { return 1; }  // IDOK
  void AlertLater(const char*, const char*, unsigned) override {}
  void PostClose() override {}
  void RefreshLeaseList() override {}
  void WaitServingMessages(uint32_t milliseconds) override {
    waiting_.WaitServingMessages(milliseconds);
  }
  void ShowSettingsForm(const SettingsForm&) override {}

 private:
  NullWindowThread waiting_;
};
