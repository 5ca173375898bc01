#include "shell/linux/console_window.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace {

// Lines of both threads stay whole.
std::mutex OutputMutex;

// The lines the service thread has logged since its last flush, written
// in one piece: a storm of requests costs a write a batch, not one a line.
// Guarded by OutputMutex.
std::string HeldLines;

// A thread that flushes its lines (the service thread, after each batch)
// has them held until it does; every other thread's line goes out at once.
thread_local bool HoldsItsLines = false;

// A write that fails (the reader of a pipe gone, SIGPIPE ignored) leaves
// the stream's error set; it is cleared so that each later write is tried
// once on its own, and the failure is not kept.
void WriteText(std::FILE* stream, const char* text, size_t length) {
  std::fwrite(text, 1, length, stream);
  std::fflush(stream);
  std::clearerr(stream);
}

void WriteLine(std::FILE* stream, const char* line) {
  std::lock_guard<std::mutex> hold(OutputMutex);
  const std::string text = std::string(line) + '\n';
  WriteText(stream, text.data(), text.size());
}

}  // namespace

void ConsoleWriteLine(const char* line) { WriteLine(stdout, line); }

void ConsoleWriteHeldLines() {
  std::lock_guard<std::mutex> hold(OutputMutex);
  if (HeldLines.empty()) return;
  WriteText(stdout, HeldLines.data(), HeldLines.size());
  HeldLines.clear();
}

void WindowLogLine(WindowHandle window, const char* line) {
  if (window == nullptr) return;
  if (!HoldsItsLines) {
    ConsoleWriteLine(line);
    return;
  }
  std::lock_guard<std::mutex> hold(OutputMutex);
  HeldLines += line;
  HeldLines += '\n';
}

void WindowFlushLog() {
  HoldsItsLines = true;
  ConsoleWriteHeldLines();
}

int WindowAlert(WindowHandle /*owner*/, const char* text, const char* caption,
                unsigned /*style*/) {
  char line[640];  // a caption and an alert text of at most 511 characters
  std::snprintf(line, sizeof line, "%s: %s", caption, text);
  WriteLine(stderr, line);
  return 1;  // the OK button
}

// A line on standard error does not wait for anyone to read it.
void WindowAlertLater(WindowHandle owner, const char* text, const char* caption,
                      unsigned style) {
  WindowAlert(owner, text, caption, style);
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
