// Linux side of the seam: the monotonic tick count, the calendar and local
// time, sleeping.
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

uint32_t TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Summed in 64 bits, then cut to 32, so an unsigned difference stays right across the wrap: 5
  // minus 4294967290 is 11.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

int32_t CalendarSeconds() { return static_cast<int32_t>(time(nullptr)); }

void SleepMs(uint32_t milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early with the time left put into pause, so the next turn sleeps only
  // the rest.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool LocalTimeOf(int32_t seconds, struct tm* out) {
  const time_t time = seconds;
  return localtime_r(&time, out) != nullptr;
}
