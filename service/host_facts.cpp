#include "service/host_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "base/text.h"
#include "config/interface_choice.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/sockets.h"

namespace {

bool IsLoopback(uint32_t address) { return (NetToHost(address) >> 24) == 127; }

// The interfaces as they are listed now; a loopback address never names
// this server to a client.
std::vector<HostInterface> InterfacesWithoutLoopback(const HostFacts& facts) {
  std::vector<HostInterface> interfaces = facts.host.listInterfaces();
  for (HostInterface& each : interfaces)
    each.addresses.erase(std::remove_if(each.addresses.begin(), each.addresses.end(),
                                        [](const InterfaceAddress& address) {
                                          return IsLoopback(address.address);
                                        }),
                         each.addresses.end());
  return interfaces;
}

// Reads the host's addresses and name again when they may have changed. A
// host without addresses (a resolver not ready yet, or one that lists only
// a loopback address, as Wine's does before the network is up) is asked
// again each round. The caller holds facts.host.mutex.
void RefreshHost(HostFacts& facts) {
  if (!facts.host.look.Due()) return;
  const uint64_t stamp = HostStamp();
  if (facts.host.read && stamp == facts.host.stamp && facts.host.count > 0) return;
  uint32_t* addresses = facts.host.addresses;
  const int listed = facts.host.listAddresses(addresses, kMostHostAddresses);
  facts.host.count =
      static_cast<int>(std::remove_if(addresses, addresses + std::max(listed, 0), IsLoopback) -
                       addresses);
  facts.host.interfaces = InterfacesWithoutLoopback(facts);
  facts.host.named = HostName(facts.host.name, sizeof facts.host.name);
  facts.host.stamp = stamp;
  facts.host.read = true;
}

}  // namespace

int KeptHostAddresses(HostFacts& facts, uint32_t* out, int max) {
  std::lock_guard<std::mutex> hold(facts.host.mutex);
  RefreshHost(facts);
  // With 3 addresses kept and max 2, the first 2 are copied and 2 is returned.
  const int count = facts.host.count < max ? facts.host.count : max;
  std::memcpy(out, facts.host.addresses,
              sizeof(uint32_t) * static_cast<size_t>(count < 0 ? 0 : count));
  return count;
}

int KeptInterfaceAddresses(HostFacts& facts, int interfaceIndex, uint32_t* out, int max) {
  std::lock_guard<std::mutex> hold(facts.host.mutex);
  RefreshHost(facts);
  for (const HostInterface& each : facts.host.interfaces) {
    if (each.index != interfaceIndex) continue;
    int count = 0;
    for (const InterfaceAddress& address : each.addresses)
      if (count < max) out[count++] = address.address;
    return count;
  }
  return -1;
}

bool KeptOnLink(HostFacts& facts, uint32_t ip) {
  std::lock_guard<std::mutex> hold(facts.host.mutex);
  RefreshHost(facts);
  for (const HostInterface& each : facts.host.interfaces)
    for (const InterfaceAddress& address : each.addresses)
      if (address.address != ip && ((address.address ^ ip) & address.mask) == 0) return true;
  return false;
}

void KeptInterfaceName(HostFacts& facts, int interfaceIndex, char* out, uint32_t size) {
  std::lock_guard<std::mutex> hold(facts.host.mutex);
  RefreshHost(facts);
  NameOfInterface(facts.host.interfaces, interfaceIndex, out, size);
}

void LogNoServerAddress(LogSink& log, HostFacts& facts, int interfaceIndex) {
  char name[128];
  KeptInterfaceName(facts, interfaceIndex, name, sizeof name);
  LogMessage(2, log,
             "Request on interface %s not answered: this host has no address there to name "
             "as the server",
             name);
}

bool KeptHostName(HostFacts& facts, char* out, uint32_t size) {
  std::lock_guard<std::mutex> hold(facts.host.mutex);
  RefreshHost(facts);
  if (!facts.host.named || size == 0) return false;
  CopyText(out, size, facts.host.name);
  return true;
}

uint16_t KeptServicePort(HostFacts& facts, const char* name, uint16_t defaultPort) {
  std::lock_guard<std::mutex> hold(facts.ports.mutex);
  static const std::string path = ServicesFilePath();
  if (facts.ports.watch.Outdated([] { return StampOfFile(path.c_str()); })) facts.ports.ports.clear();
  // The default is part of the key, since it may itself be the kept answer.
  for (const HostFacts::KeptPort& kept : facts.ports.ports)
    if (kept.defaultPort == defaultPort && kept.name == name) return kept.port;
  const uint16_t port = ServicePort(name, defaultPort);
  facts.ports.ports.push_back({name, defaultPort, port});
  return port;
}
