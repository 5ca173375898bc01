#include "tests/recording_window.h"

#include "base/text.h"

std::atomic<int> RecordedLogFlushes{0};

bool RecordingWindow::LoggedLineStarting(const std::string& start) const {
  std::lock_guard<std::mutex> hold(linesMutex.mutex);
  // A line shorter than start compares unequal, and an empty start matches any line.
  for (const std::string& line : lines)
    if (line.compare(0, start.size(), start) == 0) return true;
  return false;
}

void RecordingWindow::LogLine(const char* line) {
  std::lock_guard<std::mutex> hold(linesMutex.mutex);
  lines.push_back(line);
}

void RecordingWindow::FlushLog() { ++RecordedLogFlushes; }

int RecordingWindow::Alert(const char* text, const char* caption, unsigned style) {
  alerts.push_back({text, caption, style});
  return 1;
}

void RecordingWindow::AlertLater(const char* text, const char* caption, unsigned style) {
  Alert(text, caption, style);
}

void RecordingWindow::PostClose() { ++closeRequests; }

void RecordingWindow::RefreshLeaseList() { ++leaseListRefreshes; }

void RecordingWindow::WaitServingMessages(uint32_t) {}

void RecordingWindow::ShowSettingsForm(const SettingsForm& shown) {
  form = shown;
  ++formsShown;
}
