// Windows side of the seam: the tick count, the calendar and local time
// (with the zone's offsets kept by the hour), sleeping.
#include "platform/clock.h"

#include <windows.h>

#include <ctime>
#include <map>
#include <mutex>

uint32_t TickCount() { return GetTickCount(); }

// The C library's time() costs microseconds under Wine; the system time is
// read from memory.
int32_t CalendarSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  constexpr ULONGLONG kTicksTo1970 = 116444736000000000ULL;  // 100 ns units
  return static_cast<int32_t>((ticks.QuadPart - kTicksTo1970) / 10000000ULL);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

// The lease list converts two times a row at every repaint, and each
// conversion asks the system for the zone's rules (under Wine, a walk
// through the registry's time zones). Zone offsets change at most on the
// hour, so the offset of each hour is asked once and kept; everything kept
// is asked again after a minute, in case the zone itself changed.
namespace {

// The local time's offset from UTC in seconds at the given hour.
int64_t OffsetOfHour(int64_t hour) {
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>(hour * 3600 + 11644473600LL) * 10000000ULL;
  FILETIME utcFile = {ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc, local;
  FILETIME localFile;
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile))
    return 0;
  ULARGE_INTEGER localTicks;
  localTicks.LowPart = localFile.dwLowDateTime;
  localTicks.HighPart = localFile.dwHighDateTime;
  return (static_cast<int64_t>(localTicks.QuadPart) -
          static_cast<int64_t>(ticks.QuadPart)) / 10000000LL;
}

}  // namespace

bool LocalTimeOf(int32_t seconds, struct tm* out) {
  static std::mutex mutex;
  static std::map<int64_t, int64_t> offsets;
  static DWORD keptSince = 0;
  const int64_t hour = (static_cast<int64_t>(seconds) - ((seconds % 3600 + 3600) % 3600)) / 3600;
  int64_t offset;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (GetTickCount() - keptSince >= 60000) {
      offsets.clear();
      keptSince = GetTickCount();
    }
    auto found = offsets.find(hour);
    if (found == offsets.end()) found = offsets.emplace(hour, OffsetOfHour(hour)).first;
    offset = found->second;
  }
  // The local time as if it were UTC, taken apart by the C library.
  const __time64_t local = static_cast<__time64_t>(seconds) + offset;
  return _gmtime64_s(out, &local) == 0;
}
