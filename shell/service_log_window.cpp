#include "shell/service_log_window.h"

#include <utility>

namespace {

// A thread that flushes its lines (the service thread, after each batch)
// has them written when it does; every other thread's line goes at once.
thread_local bool HoldsItsLines = false;

}  // namespace

ServiceLogWindow::ServiceLogWindow(LogFile& log, PipeServer& pipe, ReportAlert reportAlert)
    : log_(log), pipe_(pipe), reportAlert_(std::move(reportAlert)) {}

void ServiceLogWindow::LogLine(const char* line) {
  log_.AddLine(line, !HoldsItsLines);
  pipe_.PublishLine(line);
}

void ServiceLogWindow::FlushLog() {
  HoldsItsLines = true;
  log_.Wake();
}

int ServiceLogWindow::Alert(const char* text, const char* caption, unsigned style) {
  log_.AddAlert(text, caption);
  reportAlert_(text);
  pipe_.PublishAlert(style, text);
  return 1;  // the OK button
}

// Nobody closes an alert here: it never waits.
void ServiceLogWindow::AlertLater(const char* text, const char* caption, unsigned style) {
  Alert(text, caption, style);
}

void ServiceLogWindow::RefreshLeaseList() { pipe_.PublishLeasesChanged(); }
