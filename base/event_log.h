// The event log and alerts: how the service tells the operator something.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/operator_alerts.h"

// Message-box styles the program uses.
constexpr unsigned kAlertPlain = 0x00;    // MB_OK
constexpr unsigned kAlertError = 0x10;    // MB_ICONERROR
constexpr unsigned kAlertWarning = 0x30;  // MB_ICONWARNING
extern const char kAlertCaption[];        // "Pelmora"

// True when a line of this level would be shown by log; callers that must
// do work to build a line's arguments test this first.
inline bool LogLevelShown(const LogSink& log, uint32_t level) {
  return level <= log.LogThreshold;
}

// Formats one line (at most 1023 characters) and hands it to log, when
// level passes log's threshold.
void LogMessage(uint32_t level, LogSink& log, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Formats an alert text (at most 511 characters) and shows it as a modal
// alert; returns the button pressed.
int ShowAlert(OperatorAlerts& alerts, const char* format, const char* caption,
              unsigned style, ...);

// The operations of a scrolling log pane (a list box on Windows). The
// widths of the lines are measured once, when a line is added, and kept here
// beside the pane, so that an append costs no more than a few operations.
class LogPane {
 public:
  virtual ~LogPane() = default;
  virtual int CountLines() = 0;
  virtual void DeleteFirstLine() = 0;
  virtual bool AddLine(const char* text) = 0;  // false when it is refused
  virtual int MeasureWidth(const char* text) = 0;
  virtual void SetHorizontalExtent(int pixels) = 0;
  virtual int SelectedLine() = 0;  // -1 when none
  virtual void SetTopLine(int index) = 0;

  // Forgets the kept widths; the owner calls it when it empties the pane.
  void ForgetWidths() { widths_.clear(); }

 private:
  friend void AppendLogLine(LogPane& pane, const char* text, int limit);
  std::deque<int> widths_;
};

// Trims the pane to limit lines, adds text at the end and sets the
// scrollable width to 9/10 of the widest line.
void AppendLogLine(LogPane& pane, const char* text, int limit);

// Scrolls the pane to its newest line, or keeps the view on the selected
// line while there is one.
void ScrollLogPane(LogPane& pane);

// The most lines the log pane holds: it is trimmed to one less before a
// line is added.
constexpr int kLogPaneLines = 201;

// Appends lines the way the log does, each to a pane of at most
// kLogPaneLines, then scrolls once.
void ShowLogLines(LogPane& pane, const std::vector<std::string>& lines);
void ShowLogLine(LogPane& pane, const char* text);
