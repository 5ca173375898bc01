// Linux side of the seam: this host, its name, addresses and interfaces,
// and the kernel's announcements of their changes.
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/announcements.h"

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

// Hears the kernel's announcements: of an address or a link (netlink), and
// of a new host name (the hostname file, which a poll finds changed).
class HostWatch {
 public:
  HostWatch() {
    links_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl groups = {};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (links_ >= 0 &&
        bind(links_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
      close(links_);
      links_ = -1;
    }
    name_ = open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC);
    if (name_ >= 0) ReadName();  // a poll tells of changes after a read
    if (links_ < 0 || name_ < 0) {
      CannotHear();
      return;
    }
    HearDescriptor(links_, EPOLLIN, [this] { Look(); });
    HearDescriptor(name_, EPOLLPRI | EPOLLERR, [this] {
      // The wait that found the name changed has taken the news.
      std::lock_guard<std::mutex> hold(mutex_);
      ReadName();
      Moved();
    });
  }

  uint64_t Stamp() {
    Look();
    std::lock_guard<std::mutex> hold(mutex_);
    return stamp_;
  }

 private:
  void Look() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Without a way to hear of changes, every look counts as one.
    if (links_ < 0 || name_ < 0 || LinksAnnounced() || NameAnnounced()) Moved();
  }

  void Moved() {
    ++stamp_;
    AnnouncementHeard();
  }

  bool LinksAnnounced() {
    char buffer[4096];
    bool changed = false;
    for (;;) {
      const ssize_t n = recv(links_, buffer, sizeof buffer, 0);
      if (n > 0) {
        changed = true;
      } else {
        // A lost announcement (ENOBUFS) is a change too.
        return changed || (n < 0 && errno == ENOBUFS);
      }
    }
  }

  bool NameAnnounced() {
    struct pollfd name = {name_, POLLPRI | POLLERR, 0};
    if (poll(&name, 1, 0) <= 0) return false;
    ReadName();
    return true;
  }

  void ReadName() {
    char scratch[128];
    lseek(name_, 0, SEEK_SET);
    while (read(name_, scratch, sizeof scratch) > 0) {
    }
  }

  std::mutex mutex_;
  uint64_t stamp_ = 0;
  int links_ = -1;
  int name_ = -1;
};

}  // namespace

int HostAddresses(uint32_t* out, int max) {
  const std::vector<uint32_t> addresses = ReadInterfaceAddresses();
  const int count = std::min<int>(max, static_cast<int>(addresses.size()));
  std::copy(addresses.begin(), addresses.begin() + count, out);
  return count;
}

namespace {

// The interface an address entry belongs to: getifaddrs names an address
// by its label, which for an alias ("eth0:1") is its interface's name and
// a colon.
HostInterface* InterfaceNamed(std::vector<HostInterface>& interfaces, const char* label) {
  const std::string name(label, std::strcspn(label, ":"));
  for (HostInterface& candidate : interfaces)
    if (candidate.names[0] == name) return &candidate;
  return nullptr;
}

uint32_t AddressOf(const sockaddr* address) {
  return address == nullptr || address->sa_family != AF_INET
             ? 0
             : reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

}  // namespace

// Every interface has one link-layer entry, which carries its index; its
// IPv4 addresses follow as entries of their own.
std::vector<HostInterface> HostInterfaces() {
  std::vector<HostInterface> interfaces;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  for (struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_PACKET) continue;
    const int index = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr)->sll_ifindex;
    interfaces.push_back({index, {item->ifa_name}, {}});
  }
  for (struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    if (HostInterface* candidate = InterfaceNamed(interfaces, item->ifa_name))
      candidate->addresses.push_back({AddressOf(item->ifa_addr), AddressOf(item->ifa_netmask)});
  }
  freeifaddrs(list);
  return interfaces;
}

uint64_t HostStamp() {
  static HostWatch watch;
  return watch.Stamp();
}
