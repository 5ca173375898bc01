#include "base/event_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

const char kAlertCaption[] = "Pelmora";

void LogMessage(uint32_t level, LogSink& log, const char* format, ...) {
  if (!LogLevelShown(log, level)) return;
  char line[1024];  // vsnprintf ends it
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log.LogLine(line);
}

int ShowAlert(OperatorAlerts& alerts, const char* format, const char* caption,
              unsigned style, ...) {
  char text[512] = {};
  va_list args;
  va_start(args, style);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return alerts.Alert(text, caption, style);
}

void AppendLogLine(LogPane& pane, const char* text, int limit) {
  // Given a limit of 200, a pane of 201 lines loses one here and is back at 201 after the append.
  while (pane.CountLines() > limit) {
    pane.DeleteFirstLine();
    if (!pane.widths_.empty()) pane.widths_.pop_front();
  }
  // A refused line gets no width, which keeps widths_ paired with the pane's lines.
  if (pane.AddLine(text)) pane.widths_.push_back(pane.MeasureWidth(text));
  int widest = 0;
  for (int width : pane.widths_) widest = std::max(widest, width);
  pane.SetHorizontalExtent(widest * 9 / 10);
}

void ScrollLogPane(LogPane& pane) {
  const int selected = pane.SelectedLine();
  pane.SetTopLine(selected >= 0 ? selected : pane.CountLines() - 1);
}

void ShowLogLines(LogPane& pane, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    AppendLogLine(pane, line.c_str(), kLogPaneLines - 1);
  ScrollLogPane(pane);
}

void ShowLogLine(LogPane& pane, const char* text) { ShowLogLines(pane, {text}); }
