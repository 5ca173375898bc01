#include "base/operator_window.h"

#include "platform/clock.h"

// Nothing else is served on the waiting thread: it only waits.
void NullOperatorWindow::WaitServingMessages(uint32_t milliseconds) { SleepMs(milliseconds); }
