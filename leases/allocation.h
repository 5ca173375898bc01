// Which address a client gets: a fixed address from the settings store, or
// one chosen from the pool.
#pragma once

#include <cstdint>

#include "leases/fixed_addresses.h"
#include "leases/lease_table.h"
#include "platform/platform.h"

// Chooses the client's lease: its previous one, the requested address, the
// lowest free pool address, or one reclaimed from another client; null when
// there is none to give. requested is network order, 0 for none. No one's
// fixed address is ever chosen.
LeaseEntry* AllocateAddress(WindowHandle window, uint32_t requested,
                            const uint8_t* bytes, uint32_t length);

// The probe that allocation asks whether an address is in use.
using AddressProber = int32_t (*)(uint32_t ip, uint32_t timeoutMs, int32_t* ttl);
extern AddressProber AllocationProbe;
