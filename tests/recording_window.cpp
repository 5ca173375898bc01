#include "tests/recording_window.h"

#include "base/text.h"

std::atomic<int> RecordedLogFlushes{0};

namespace {
RecordingWindow* From(WindowHandle window) {
  return static_cast<RecordingWindow*>(window);
}
}  // namespace

void WindowLogLine(WindowHandle window, const char* line) {
  if (window != nullptr) From(window)->lines.push_back(line);
}

void WindowFlushLog() { ++RecordedLogFlushes; }

int WindowAlert(WindowHandle owner, const char* text, const char* caption,
                unsigned style) {
  if (owner != nullptr) From(owner)->alerts.push_back({text, caption, style});
  return 1;
}

void WindowAlertLater(WindowHandle owner, const char* text, const char* caption,
                      unsigned style) {
  WindowAlert(owner, text, caption, style);
}

void WindowPostClose(WindowHandle window) {
  if (window != nullptr) ++From(window)->closeRequests;
}

void WindowSetFieldText(WindowHandle window, int control, const char* text) {
  if (window != nullptr) From(window)->fields[control] = text;
}

void WindowGetFieldText(WindowHandle window, int control, char* out,
                        uint32_t size) {
  const std::string text = window != nullptr ? From(window)->fields[control] : "";
  CopyText(out, size, text.c_str());
}

void WindowRefreshLeaseList(WindowHandle window) {
  if (window != nullptr) ++From(window)->leaseListRefreshes;
}

void WindowWaitServingMessages(uint32_t) {}
