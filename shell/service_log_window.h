// The Windows service's operator window: it has no screen, so its log lines
// go to its log file and its alerts to the log file and to the event log; a
// close request is dropped, as the service acts on its start's result.
// Lines, alerts and the news that the lease table changed also go to the
// pipe, for the dialogs that show the service.
#pragma once

#include <functional>

#include "base/log_file.h"
#include "core/operator_window.h"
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
  void RefreshLeaseList() override;

 private:
  LogFile& log_;
  PipeServer& pipe_;  // keeps the history before it starts
  const ReportAlert reportAlert_;
};
