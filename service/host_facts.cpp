#include "service/host_facts.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

// Held in fixed room: a request copies out of it without allocating.
struct HostCopy {
  std::mutex mutex;
  LookWatch look;
  bool read = false;
  uint64_t stamp = 0;
  uint32_t addresses[kMostHostAddresses];
  int count = 0;
  bool named = false;
  char name[256];
};
HostCopy Host;

struct KeptPort {
  std::string name;
  uint16_t defaultPort;
  uint16_t port;
};

struct PortCopy {
  std::mutex mutex;
  StampWatch watch;
  std::vector<KeptPort> ports;  // a few services at most
};
PortCopy Ports;

// Reads the host's addresses and name again when they may have changed. A
// host without addresses (a resolver not ready yet) is asked again each
// round. The caller holds Host.mutex.
void RefreshHost() {
  if (!Host.look.Due()) return;
  const uint64_t stamp = HostStamp();
  if (Host.read && stamp == Host.stamp && Host.count > 0) return;
  Host.count = HostAddresses(Host.addresses, kMostHostAddresses);
  Host.named = HostName(Host.name, sizeof Host.name);
  Host.stamp = stamp;
  Host.read = true;
}

}  // namespace

int KeptHostAddresses(uint32_t* out, int max) {
  std::lock_guard<std::mutex> hold(Host.mutex);
  RefreshHost();
  const int count = Host.count < max ? Host.count : max;
  std::memcpy(out, Host.addresses, sizeof(uint32_t) * static_cast<size_t>(count < 0 ? 0 : count));
  return count;
}

bool KeptHostName(char* out, uint32_t size) {
  std::lock_guard<std::mutex> hold(Host.mutex);
  RefreshHost();
  if (!Host.named || size == 0) return false;
  CopyText(out, size, Host.name);
  return true;
}

uint16_t KeptServicePort(const char* name, uint16_t defaultPort) {
  std::lock_guard<std::mutex> hold(Ports.mutex);
  static const std::string path = ServicesFilePath();
  if (Ports.watch.Outdated([] { return StampOfFile(path.c_str()); })) Ports.ports.clear();
  for (const KeptPort& kept : Ports.ports)
    if (kept.defaultPort == defaultPort && kept.name == name) return kept.port;
  const uint16_t port = ServicePort(name, defaultPort);
  Ports.ports.push_back({name, defaultPort, port});
  return port;
}
