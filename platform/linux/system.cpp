// Linux side of the seam: host, ticks, threads, files, sockets library.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

const int kErrorAccessDenied = EPERM;
const int kErrorConnReset = ECONNREFUSED;
const int kErrorMessageTooLong = EMSGSIZE;
const char kPathSeparator = '/';

bool SocketsStart() { return true; }
void SocketsStop() {}

int LastSocketError() { return errno; }
void SetLastSocketError(int code) { errno = code; }

bool HostName(char* out, uint32_t size) {
  if (size == 0 || gethostname(out, size) != 0) return false;
  out[size - 1] = '\0';
  return true;
}

// The resolver usually gives only a loopback alias for the host name here,
// so the interfaces' own addresses stand for the host's list.
int HostAddresses(uint32_t* out, int max) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int count = 0;
  for (struct ifaddrs* item = list; item != nullptr && count < max;
       item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
      continue;
    if ((item->ifa_flags & IFF_LOOPBACK) != 0 || (item->ifa_flags & IFF_UP) == 0)
      continue;
    out[count++] =
        reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
  }
  freeifaddrs(list);
  return count;
}

uint32_t TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool ReadableFileSize(const char* path, uint64_t* size) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  struct stat info;
  const bool known = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  std::fclose(file);
  if (known) *size = static_cast<uint64_t>(info.st_size);
  return known;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  const ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  return true;
}
