// The system's neighbour table: the hardware addresses that this host has
// resolved for the addresses on its links (ARP for IPv4).
#pragma once

#include <cstdint>

// What the table holds for one address. "Resolved" means that the table
// holds a hardware address for it that the system learned from the host
// itself or that the operator set: a host answered the resolution (the
// states REACHABLE, STALE, DELAY and PROBE, on Windows as on Linux) or the
// entry is PERMANENT. Not resolved: an entry still being resolved
// (INCOMPLETE), one whose resolution went unanswered (Linux: FAILED;
// Windows: Unreachable, or any entry the system marks unreachable), one
// that needs no resolution (NOARP, NONE) and one without a hardware
// address. hardware holds the address of a resolved entry, hardwareLength
// bytes of it; both are zero otherwise.
struct NeighbourEntry {
  bool resolved = false;
  uint8_t hardware[16] = {};
  uint8_t hardwareLength = 0;
};

// The entry for ip (network order) on any interface: a resolved one where
// an interface has one; not resolved when no interface does, or when the
// table cannot be read. Each call asks the system anew.
NeighbourEntry LookUpNeighbour(uint32_t ip);
