// Time: the tick count, the calendar and local time, and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

// A millisecond tick count that only moves forward (wraps after 49 days).
uint32_t TickCount();
// The calendar time in seconds since 1970, as the lease table keeps it.
int32_t CalendarSeconds();
// The local calendar time of a time in seconds since 1970.
bool LocalTimeOf(int32_t seconds, struct tm* out);
void SleepMs(uint32_t milliseconds);
