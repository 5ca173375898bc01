// Which address from the pool a client without a fixed address gets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/log_sink.h"
#include "leases/lease_table.h"

// The pool an address is chosen from: size consecutive addresses from start
// (network order), less those that reserved names (the fixed addresses of
// other clients) and the network and broadcast addresses of the subnet that
// mask gives start, which no client of the pool may be given. probing names
// the addresses whose probes run for another request: none of them is
// given as a new address meanwhile.
struct AddressPool {
  uint32_t start;
  int32_t size;
  uint32_t mask;
  std::function<bool(uint32_t address)> reserved;
  std::function<bool(uint32_t address)> probing;
};

// What the probes of an address found, for the request that waited for them.
enum class AddressUse { kFree, kInUse };
using ProbeFindings = std::map<uint32_t, AddressUse>;

// An address to probe before the choice can go on, and with how many
// echoes: two for a requested address that no entry holds, three for an
// entry that a full table may give up.
struct ProbeNeed {
  uint32_t ip;
  int echoes;
  bool operator==(const ProbeNeed& other) const {
    return ip == other.ip && echoes == other.echoes;
  }
};

// The most entries of a full table probed at once for one request.
constexpr size_t kMostReuseProbes = 8;

// The choice: a lease, or the addresses to probe first (the choice is then
// made again with what they found), or neither when there is none to give.
struct Allocation {
  LeaseEntry* lease = nullptr;
  std::vector<ProbeNeed> needs;
};

// Chooses the client's lease: its previous one, the requested address, the
// lowest free pool address, or one reclaimed from another client, in
// table. An address that must be probed first and is not in findings
// stops the choice there with its need. requested is network order, 0 for
// none.
Allocation AllocateAddress(LogSink& log, LeaseTable& table, const AddressPool& pool,
                           uint32_t requested, const uint8_t* bytes, uint32_t length,
                           const ProbeFindings& findings);
