// The system's neighbour table: the hardware addresses that this host has
// resolved for the addresses on its links (ARP for IPv4).
#pragma once

#include <cstdint>

// What the table holds for one address. "Resolved" means that the table
// holds a hardware address for it that the system learned from the host
// itself or that the operator set: a host answered the resolution (Linux:
// REACHABLE, STALE, DELAY, PROBE; Windows: the same states) or the entry is
// permanent. An entry still being resolved (INCOMPLETE), one whose
// resolution went unanswered (FAILED, Windows' Unreachable), one that needs
// no resolution (NOARP) and one without a hardware address are not.
// hardware holds the address of a resolved entry, hardwareLength bytes of
// it; both are zero otherwise.
struct NeighbourEntry {
  bool resolved = false;
  uint8_t hardware[16] = {};
  uint8_t hardwareLength = 0;
};

// The entry for ip (network order) on any interface: a resolved one where
// an interface has one; not resolved when no interface does, or when the
// table cannot be read. Each call asks the system anew.
NeighbourEntry LookUpNeighbour(uint32_t ip);
