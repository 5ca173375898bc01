// Windows side of the seam: host, ticks, threads, files, Winsock.
#include <winsock2.h>
#include <windows.h>

#include "platform/platform.h"

const int kErrorAccessDenied = WSAEACCES;
const int kErrorConnReset = WSAECONNRESET;
const int kErrorMessageTooLong = WSAEMSGSIZE;
const char kPathSeparator = '\\';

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
  if (!HostName(name, sizeof name)) return 0;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4)
    return 0;
  int count = 0;
  for (char** entry = host->h_addr_list; *entry != nullptr && count < max;
       ++entry)
    CopyMemory(&out[count++], *entry, 4);
  return count;
}

uint32_t TickCount() { return GetTickCount(); }
void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool ReadableFileSize(const char* path, uint64_t* size) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  CloseHandle(file);
  *size = (uint64_t{high} << 32) | low;
  return true;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  const DWORD n = GetModuleFileNameA(nullptr, out, size);
  if (n == 0 || n >= size) return false;
  out[n] = '\0';
  return true;
}

bool LocalTimeOf(int32_t seconds, struct tm* out) {
  const time_t time = seconds;
  return localtime_s(out, &time) == 0;
}
