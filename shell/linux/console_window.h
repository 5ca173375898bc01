// The Linux console host's stand-in for the operator's window: log lines go
// to standard output, alerts to standard error, and a close request is kept
// for the host's main loop. A WindowHandle on Linux points to one of these.
#pragma once

#include <atomic>

#include "config/form_fields.h"

struct ConsoleWindow {
  std::atomic<bool> closeRequested{false};
  WindowHandle handle() { return this; }
};

// Writes a line (or several, joined by line ends) to standard output, whole
// among the lines of other threads. When nothing reads the output any more
// (a pipe whose reader has gone), the text is lost and the host goes on.
void ConsoleWriteLine(const char* line);
// Writes the log lines the service thread holds for its next flush, for a
// stop that cannot wait for that thread.
void ConsoleWriteHeldLines();
