#include "platform/linux/console_window.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace {
// Lines of both threads stay whole.
std::mutex OutputMutex;
}

void WindowLogLine(WindowHandle window, const char* line) {
  if (window == nullptr) return;
  std::lock_guard<std::mutex> hold(OutputMutex);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int WindowAlert(WindowHandle /*owner*/, const char* text, const char* caption,
                unsigned /*style*/) {
  std::lock_guard<std::mutex> hold(OutputMutex);
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  return 1;  // the OK button
}

void WindowPostClose(WindowHandle window) {
  if (window != nullptr) static_cast<ConsoleWindow*>(window)->closeRequested = true;
}

// The console has no settings form and shows the lease list on request only.
void WindowSetFieldText(WindowHandle, int, const char*) {}
void WindowGetFieldText(WindowHandle, int, char* out, uint32_t size) {
  if (size > 0) out[0] = '\0';
}
void WindowRefreshLeaseList(WindowHandle) {}

void WindowWaitServingMessages(uint32_t milliseconds) { SleepMs(milliseconds); }
