// Windows side of the seam: host, ticks, threads, files, Winsock.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/windows/file_time.h"

const int kErrorAccessDenied = WSAEACCES;
const int kErrorConnReset = WSAECONNRESET;
const int kErrorMessageTooLong = WSAEMSGSIZE;
const char kPathSeparator = '\\';
const int64_t kFileTimeStep = 3000000000;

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

int HostAddresses(uint32_t* out, int max) {
  char name[256];
  if (max <= 0 || !HostName(name, sizeof name)) return 0;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return 0;
  int count = 0;
  for (char** entry = host->h_addr_list; *entry != nullptr && count < max; ++entry)
    CopyMemory(&out[count++], *entry, 4);
  return count;
}

namespace {

// A friendly name in the program's 8-bit code page, as an ini file holds it.
std::string NarrowText(const wchar_t* text) {
  if (text == nullptr) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(size - 1));
  return narrow;
}

uint32_t MaskOfLength(unsigned length) {
  const uint32_t host = length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : ~0u << (32 - length);
  return htonl(host);
}

// The adapters' list, asked again with the size the system wants while it
// grows between two calls.
std::vector<char> AdapterList() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<char> room;
  for (int attempt = 0; attempt < 4; ++attempt) {
    room.assign(size, 0);
    const ULONG result = GetAdaptersAddresses(
        AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(room.data()), &size);
    if (result == ERROR_SUCCESS) return room;
    if (result != ERROR_BUFFER_OVERFLOW) break;
  }
  return std::vector<char>();
}

}  // namespace

std::vector<HostInterface> HostInterfaces() {
  std::vector<HostInterface> interfaces;
  std::vector<char> room = AdapterList();
  if (room.empty()) return interfaces;
  for (const IP_ADAPTER_ADDRESSES* adapter =
           reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(room.data());
       adapter != nullptr; adapter = adapter->Next) {
    HostInterface adapterEntry{static_cast<int>(adapter->IfIndex), {}, {}};
    adapterEntry.names.push_back(NarrowText(adapter->FriendlyName));
    adapterEntry.names.push_back(adapter->AdapterName != nullptr ? adapter->AdapterName : "");
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      adapterEntry.addresses.push_back(
          {reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr,
           MaskOfLength(unicast->OnLinkPrefixLength)});
    }
    interfaces.push_back(adapterEntry);
  }
  return interfaces;
}

namespace {

// Hears the system's announcements of a changed address, and moves every
// second all the same: Wine sets the watch but never fires it, and a
// service started before its network card has an address must see the
// address come.
class HostWatch {
 public:
  HostWatch() { overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

  uint64_t Stamp() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!watching_) Watch();
    if (watching_ && WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0) {
      ++announced_;
      watching_ = false;  // a watch that fired has to be set again
    }
    return announced_ + GetTickCount() / 1000;
  }

 private:
  void Watch() {
    HANDLE handle = nullptr;
    watching_ = overlapped_.hEvent != nullptr &&
                NotifyAddrChange(&handle, &overlapped_) == ERROR_IO_PENDING;
  }

  std::mutex mutex_;
  uint64_t announced_ = 0;
  bool watching_ = false;
  OVERLAPPED overlapped_ = {};
};

}  // namespace

uint64_t HostStamp() {
  static HostWatch watch;
  return watch.Stamp();
}

// The stores' and files' changes are not heard here: every look may find
// one (the look rounds are paced by kLookPeriodMs instead).
uint64_t ChangeCount() {
  static std::atomic<uint64_t> count{0};
  return ++count;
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

int64_t NanosecondsSince1970(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;  // 100 ns units
  return (static_cast<int64_t>(ticks.QuadPart) - kTicksTo1970) * 100;
}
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

FileStamp StampOfFile(const char* path) {
  FileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return stamp;
  stamp.exists = true;
  stamp.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  stamp.modified = NanosecondsSince1970(data.ftLastWriteTime);
  return stamp;
}

int64_t FileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return NanosecondsSince1970(now);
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
