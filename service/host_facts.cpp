#include "service/host_facts.h"

#include <map>
#include <mutex>

#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "platform/platform.h"

namespace {

struct HostCopy {
  std::mutex mutex;
  LookWatch look;
  bool read = false;
  uint64_t stamp = 0;
  std::vector<uint32_t> addresses;
  std::string name;
};
HostCopy Host;

struct PortCopy {
  std::mutex mutex;
  StampWatch watch;
  std::map<std::string, uint16_t> ports;  // by name and default port
};
PortCopy Ports;

// Reads the host's addresses and name again when they may have changed. A
// host without addresses (a resolver not ready yet) is asked again each
// round. The caller holds Host.mutex.
void RefreshHost() {
  if (!Host.look.Due()) return;
  const uint64_t stamp = HostStamp();
  if (Host.read && stamp == Host.stamp && !Host.addresses.empty()) return;
  uint32_t addresses[64];
  const int count = HostAddresses(addresses, 64);
  Host.addresses.assign(addresses, addresses + count);
  char name[256];
  Host.name = HostName(name, sizeof name) ? name : "";
  Host.stamp = stamp;
  Host.read = true;
}

}  // namespace

std::vector<uint32_t> KeptHostAddresses() {
  std::lock_guard<std::mutex> hold(Host.mutex);
  RefreshHost();
  return Host.addresses;
}

std::string KeptHostName() {
  std::lock_guard<std::mutex> hold(Host.mutex);
  RefreshHost();
  return Host.name;
}

uint16_t KeptServicePort(const char* name, uint16_t defaultPort) {
  std::lock_guard<std::mutex> hold(Ports.mutex);
  static const std::string path = ServicesFilePath();
  if (Ports.watch.Outdated([] { return StampOfFile(path.c_str()); })) Ports.ports.clear();
  const std::string key = std::string(name) + '/' + std::to_string(defaultPort);
  auto found = Ports.ports.find(key);
  if (found == Ports.ports.end())
    found = Ports.ports.emplace(key, ServicePort(name, defaultPort)).first;
  return found->second;
}
