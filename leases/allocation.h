// Which address from the pool a client without a fixed address gets.
#pragma once

#include <cstdint>
#include <functional>

#include "base/log_sink.h"
#include "leases/lease_table.h"

// The probe that allocation asks whether an address is in use.
using AddressProber = int32_t (*)(uint32_t ip, uint32_t timeoutMs, int32_t* ttl);

// The pool an address is chosen from: size consecutive addresses from start
// (network order), less those that reserved names (the fixed addresses of
// other clients) and the network and broadcast addresses of the subnet that
// mask gives start, which no client of the pool may be given; probe asks
// whether a candidate is in use (the core's prober: ProbeAddress, or a
// test's script).
struct AddressPool {
  uint32_t start;
  int32_t size;
  uint32_t mask;
  std::function<bool(uint32_t address)> reserved;
  AddressProber probe;
};

// Chooses the client's lease: its previous one, the requested address, the
// lowest free pool address, or one reclaimed from another client, in table;
// null when there is none to give. requested is network order, 0 for none.
LeaseEntry* AllocateAddress(LogSink& log, LeaseTable& table, const AddressPool& pool,
                            uint32_t requested, const uint8_t* bytes, uint32_t length);
