// Linux side of the seam: host, ticks, threads, files, sockets library.
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"

const int kErrorAccessDenied = EPERM;
const int kErrorConnReset = ECONNREFUSED;
const int kErrorMessageTooLong = EMSGSIZE;
const char kPathSeparator = '/';
const uint32_t kLookPeriodMs = 0;
const bool kRepliesFromOwnThread = false;

bool SocketsStart() { return true; }
void SocketsStop() {}

int LastSocketError() { return errno; }
void SetLastSocketError(int code) { errno = code; }

bool HostName(char* out, uint32_t size) {
  if (size == 0 || gethostname(out, size) != 0) return false;
  out[size - 1] = '\0';
  return true;
}

namespace {

// The interfaces' IPv4 addresses, up and not loopback, in the kernel's order.
std::vector<uint32_t> ReadInterfaceAddresses() {
  std::vector<uint32_t> addresses;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    if ((item->ifa_flags & IFF_LOOPBACK) != 0 || (item->ifa_flags & IFF_UP) == 0)
      continue;
    addresses.push_back(
        reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return addresses;
}

// The host's addresses are asked for every reply. They are read again only
// after the kernel has announced a change of an address or a link, so a
// change is seen by the next request all the same.
class HostAddressCache {
 public:
  HostAddressCache() {
    watch_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl groups = {};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (watch_ >= 0 &&
        bind(watch_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
      close(watch_);
      watch_ = -1;
    }
  }

  int Copy(uint32_t* out, int max) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!valid_ || ChangeAnnounced()) {
      addresses_ = ReadInterfaceAddresses();
      valid_ = watch_ >= 0;  // without a watch every call reads anew
    }
    const int count = std::min<int>(max, static_cast<int>(addresses_.size()));
    std::copy(addresses_.begin(), addresses_.begin() + count, out);
    return count;
  }

 private:
  bool ChangeAnnounced() {
    char buffer[4096];
    bool changed = false;
    for (;;) {
      const ssize_t n = recv(watch_, buffer, sizeof buffer, 0);
      if (n > 0) {
        changed = true;
      } else {
        // A lost announcement (ENOBUFS) is a change too.
        return changed || (n < 0 && errno == ENOBUFS);
      }
    }
  }

  std::mutex mutex_;
  std::vector<uint32_t> addresses_;
  bool valid_ = false;
  int watch_ = -1;
};

}  // namespace

int HostAddresses(uint32_t* out, int max) {
  static HostAddressCache cache;
  return cache.Copy(out, max);
}

uint32_t TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

int32_t CalendarSeconds() { return static_cast<int32_t>(time(nullptr)); }

void SleepMs(uint32_t milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Log lines of every request name the thread; the kernel is asked once a
// thread, not once a line.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

bool RegularFileSize(const char* path, uint64_t* size) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  const ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  return true;
}

bool LocalTimeOf(int32_t seconds, struct tm* out) {
  const time_t time = seconds;
  return localtime_r(&time, out) != nullptr;
}
