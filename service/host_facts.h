// What the service asks of this host with every request: its addresses,
// its name and the port of a UDP service. Each is kept and asked of the
// system again only when a look round finds that it may have changed: the
// system announced a change of the host (HostStamp), or the services list
// has a new stamp.
#pragma once

#include <cstdint>

// The most host addresses kept; room of this many takes them all.
constexpr int kMostHostAddresses = 64;

// The host's addresses (network order) in the platform's order, as
// HostAddresses gives them: how many were stored, at most max.
int KeptHostAddresses(uint32_t* out, int max);

// The host name, as HostName gives it; false when it cannot be taken.
bool KeptHostName(char* out, uint32_t size);

// The host-order port of a UDP service, or defaultPort when the services
// list has none.
uint16_t KeptServicePort(const char* name, uint16_t defaultPort);
