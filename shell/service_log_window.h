// The Windows service's operator window: it has no screen, so its log lines
// go to its log file, its alerts to the log file and to the event log, and
// a close request (a start step that failed) is kept, with the alert that
// came before it, for the service's start to report. Lines, alerts and the
// news that the lease table changed also go to the pipe, for the dialogs
// that show the service.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/log_file.h"
#include "base/operator_window.h"
#include "operator_pipe/pipe_server.h"

class ServiceLogWindow : public NullOperatorWindow {
 public:
  // Hears the text of each alert, for the event log.
  using ReportAlert = std::function<void(const char* text)>;
  ServiceLogWindow(LogFile& log, PipeServer& pipe, ReportAlert reportAlert);

  void LogLine(const char* line) override;
  void FlushLog() override;
  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
  void PostClose() override;
  void RefreshLeaseList() override;

  // Whether a close request came; the text of the alert that came last
  // before the first one (empty when none did).
  bool CloseRequested();
  std::string ClosingAlert();

 private:
  LogFile& log_;
  PipeServer& pipe_;  // keeps the history before it starts
  const ReportAlert reportAlert_;
  std::mutex mutex_;  // the start's thread and the service thread alert
  std::string lastAlert_;
  bool closeRequested_ = false;
  std::string closingAlert_;
};
