#include "shell/linux/console_window.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace {

// Lines of both threads stay whole.
std::mutex OutputMutex;

// A write that fails (the reader of a pipe gone, SIGPIPE ignored) leaves
// the stream's error set; it is cleared so that each later line is tried
// once on its own, and the failure is not kept.
void WriteLine(std::FILE* stream, const char* line) {
  std::lock_guard<std::mutex> hold(OutputMutex);
  std::fputs(line, stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  std::clearerr(stream);
}

}  // namespace

void ConsoleWriteLine(const char* line) { WriteLine(stdout, line); }

void WindowLogLine(WindowHandle window, const char* line) {
  if (window != nullptr) ConsoleWriteLine(line);
}

int WindowAlert(WindowHandle /*owner*/, const char* text, const char* caption,
                unsigned /*style*/) {
  char line[640];  // a caption and an alert text of at most 511 characters
  std::snprintf(line, sizeof line, "%s: %s", caption, text);
  WriteLine(stderr, line);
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
