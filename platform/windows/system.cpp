// Windows side of the seam: host, ticks, threads, files, Winsock.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/look_pacer.h"

const int kErrorAccessDenied = WSAEACCES;
const int kErrorConnReset = WSAECONNRESET;
const int kErrorMessageTooLong = WSAEMSGSIZE;
const char kPathSeparator = '\\';
const uint32_t kLookPeriodMs = 20;
const bool kRepliesFromOwnThread = true;

bool SocketsStart() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketsStop() { WSACleanup(); }

int LastSocketError() { return WSAGetLastError(); }
void SetLastSocketError(int code) { WSASetLastError(code); }

bool HostName(char* out, uint32_t size) {
  if (size == 0 || gethostname(out, static_cast<int>(size)) != 0) return false;
  out[size - 1] = '\0';
  return true;
}

namespace {

// The resolver's list of addresses for this host's name.
std::vector<uint32_t> ResolveHostAddresses() {
  std::vector<uint32_t> addresses;
  char name[256];
  if (!HostName(name, sizeof name)) return addresses;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4)
    return addresses;
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    uint32_t address;
    CopyMemory(&address, *entry, 4);
    addresses.push_back(address);
  }
  return addresses;
}

// The host's addresses are asked for every reply, and resolving them takes
// milliseconds. They are resolved again when the system announces a change
// of an address, and at least once a second where it announces none.
class HostAddressCache {
 public:
  HostAddressCache() {
    overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }

  int Copy(uint32_t* out, int max) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!valid_ || Announced() || GetTickCount() - readAt_ >= kMaxAgeMs) {
      if (!watching_) Watch();
      addresses_ = ResolveHostAddresses();
      readAt_ = GetTickCount();
      valid_ = !addresses_.empty();
    }
    const int count = std::min<int>(max, static_cast<int>(addresses_.size()));
    std::copy(addresses_.begin(), addresses_.begin() + count, out);
    return count;
  }

 private:
  static constexpr DWORD kMaxAgeMs = 1000;

  // A change fired the watch, which then has to be set again.
  bool Announced() {
    if (!watching_ || !pacer_.Due()) return false;
    if (WaitForSingleObject(overlapped_.hEvent, 0) != WAIT_OBJECT_0) return false;
    watching_ = false;
    return true;
  }

  void Watch() {
    HANDLE handle = nullptr;
    watching_ = overlapped_.hEvent != nullptr &&
                NotifyAddrChange(&handle, &overlapped_) == ERROR_IO_PENDING;
  }

  std::mutex mutex_;
  std::vector<uint32_t> addresses_;
  DWORD readAt_ = 0;
  LookPacer pacer_;  // for looks at the watch's event
  bool valid_ = false;
  bool watching_ = false;
  OVERLAPPED overlapped_ = {};
};

}  // namespace

int HostAddresses(uint32_t* out, int max) {
  static HostAddressCache cache;
  return cache.Copy(out, max);
}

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
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool RegularFileSize(const char* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                           FILE_ATTRIBUTE_REPARSE_POINT;
  if ((data.dwFileAttributes & notRegular) != 0) return false;
  *size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

bool FileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  const DWORD n = GetModuleFileNameA(nullptr, out, size);
  if (n == 0 || n >= size) return false;
  out[n] = '\0';
  return true;
}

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
