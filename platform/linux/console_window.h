// The Linux console host's stand-in for the operator's window: log lines go
// to standard output, alerts to standard error, and a close request is kept
// for the host's main loop. A WindowHandle on Linux points to one of these.
#pragma once

#include <atomic>

#include "platform/platform.h"

struct ConsoleWindow {
  std::atomic<bool> closeRequested{false};
  WindowHandle handle() { return this; }
};
