#include "base/window_thread.h"

#include "platform/clock.h"

void NullWindowThread::WaitServingMessages(uint32_t milliseconds) { SleepMs(milliseconds); }
