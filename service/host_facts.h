// What the service asks of this host with every request: its addresses,
// those of each interface, its name and the port of a UDP service. Each is
// kept and asked of the system again only when a look round finds that it
// may have changed: the system announced a change of the host (HostStamp),
// or the services list has a new stamp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "platform/host.h"

// The most host addresses kept; room of this many takes them all.
constexpr int kMostHostAddresses = 64;

// What a core keeps of this host: its addresses and name, held in fixed
// room (a request copies out of it without allocating), and the ports of
// the services asked for.
struct HostFacts {
  struct Host {
    std::mutex mutex;
    LookWatch look;
    bool read = false;
    uint64_t stamp = 0;
    uint32_t addresses[kMostHostAddresses];
    int count = 0;
    std::vector<HostInterface> interfaces;  // their loopback addresses left out
    // Where they are read from: the system's lists (a test gives a host
    // of its own).
    int (*listAddresses)(uint32_t* out, int max) = HostAddresses;
    std::vector<HostInterface> (*listInterfaces)() = HostInterfaces;
    bool named = false;
    char name[256];
  } host;
  struct KeptPort {
    std::string name;
    uint16_t defaultPort;
    uint16_t port;
  };
  struct Ports {
    std::mutex mutex;
    StampWatch watch;
    std::vector<KeptPort> ports;  // a few services at most
  } ports;
};

// The host's addresses (network order) in the platform's order, as
// HostAddresses gives them less any loopback address: how many were
// stored, at most max.
int KeptHostAddresses(HostFacts& facts, uint32_t* out, int max);

// The IPv4 addresses (network order) of the interface of this index, as
// HostInterfaces lists them, less any loopback address: how many were
// stored, at most max; -1 when the host has no interface of that index.
int KeptInterfaceAddresses(HostFacts& facts, int interfaceIndex, uint32_t* out, int max);

// True when ip (network order) lies on the subnet of one of this host's
// interface addresses, as HostInterfaces lists them less any loopback
// address, and is not that address itself: a host there is reached
// without a router.
bool KeptOnLink(HostFacts& facts, uint32_t ip);

// The first name of the interface of this index, as NameOfInterface
// gives it.
void KeptInterfaceName(HostFacts& facts, int interfaceIndex, char* out, uint32_t size);

// Logs that a request that came by the interface of this index is not
// answered, as this host has no address there to name as the server.
void LogNoServerAddress(LogSink& log, HostFacts& facts, int interfaceIndex);

// The host name, as HostName gives it; false when it cannot be taken.
bool KeptHostName(HostFacts& facts, char* out, uint32_t size);

// The host-order port of a UDP service, or defaultPort when the services
// list has none.
uint16_t KeptServicePort(HostFacts& facts, const char* name, uint16_t defaultPort);
