#include "leases/allocation.h"

#include <algorithm>
#include <vector>

#include "base/event_log.h"
#include "base/log_sink.h"
#include "base/text.h"
#include "leases/address_probe.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kProbeLimitMs = 500;
constexpr int32_t kStaleOfferSeconds = 120;

// True when the address stayed silent for every one of the probes.
bool StaysSilent(LogSink& log, const AddressPool& pool, uint32_t ip, int probes) {
  log.FlushLog();  // what led to the probes is shown while they wait
  for (int i = 0; i < probes; ++i)
    if (pool.probe(ip, kProbeLimitMs, nullptr) != ProbeTimeout) return false;
  return true;
}

// An address no client of the pool may be given.
bool Withheld(const AddressPool& pool, uint32_t ip) {
  return pool.reserved(ip) || IsSubnetEdge(ip, pool.start, pool.mask);
}

bool InPool(const AddressPool& pool, uint32_t ip) {
  const uint32_t offset = NetToHost(ip) - NetToHost(pool.start);
  return pool.size > 0 && offset < static_cast<uint32_t>(pool.size);
}

LeaseEntry* Reclaim(LogSink& log, LeaseTable& table, LeaseEntry* entry,
                    const uint8_t* bytes, uint32_t length) {
  StoreLease(table, entry, entry->ip, bytes, length);
  LogMessage(12, log, "Reply with reuse : %s", FormatAddress(entry->ip).text);
  return entry;
}

// An entry that someone's fixed address (or a changed mask's subnet edge)
// has come to since it was made is given up, and the client chooses afresh.
LeaseEntry* PreviousLease(LogSink& log, LeaseTable& table, const AddressPool& pool,
                          const uint8_t* bytes, uint32_t length) {
  LeaseEntry* previous = FindLeaseByMac(table, bytes, length);
  if (previous == nullptr) return nullptr;
  if (Withheld(pool, previous->ip)) {
    ForgetLeaseHolder(table, previous);
    return nullptr;
  }
  LogMessage(12, log, "Reply with previously allocated : %s",
             FormatAddress(previous->ip).text);
  previous->allocatedAt = CalendarSeconds();
  return previous;
}

// An offer that nobody took up yet goes to the client that asks for it; an
// entry without a hardware address (declined) is not such an offer: its
// address was found in use, so it is only reused after probes.
LeaseEntry* GrantRequested(LogSink& log, LeaseTable& table, const AddressPool& pool,
                           uint32_t requested, const uint8_t* bytes,
                           uint32_t length) {
  if (requested == 0 || !InPool(pool, requested) || Withheld(pool, requested))
    return nullptr;
  LeaseEntry* offered = FindLeaseByAddress(table, requested, true);
  if (offered != nullptr && HasHardwareAddress(*offered)) {
    LogMessage(5, log, "Request for %s granted", FormatAddress(offered->ip).text);
    return StoreLease(table, offered, requested, bytes, length);
  }
  if (FindLeaseByAddress(table, requested, false) != nullptr ||
      !LeaseTableHasRoom(table, pool.size) || !StaysSilent(log, pool, requested, 2))
    return nullptr;
  LeaseEntry* entry = StoreLease(table, nullptr, requested, bytes, length);
  if (entry != nullptr)
    LogMessage(12, log, "Reply with requested address : %s",
               FormatAddress(entry->ip).text);
  return entry;
}

// The lowest pool address that no entry holds and that is not withheld;
// false when the table is full or every free address is withheld.
bool FreeNewAddress(const LeaseTable& table, const AddressPool& pool, uint32_t* address) {
  if (!LeaseTableHasRoom(table, pool.size)) return false;
  uint32_t from = pool.start;
  while (LowestFreePoolAddress(table, pool.start, pool.size, from, address)) {
    if (!Withheld(pool, *address)) return true;
    from = HostToNet(NetToHost(*address) + 1);
  }
  return false;
}

LeaseEntry* GiveNewAddress(LogSink& log, LeaseTable& table, uint32_t address,
                           const uint8_t* bytes, uint32_t length) {
  LeaseEntry* entry = StoreLease(table, nullptr, address, bytes, length);
  if (entry != nullptr)
    LogMessage(12, log, "Reply with new : %s", FormatAddress(entry->ip).text);
  return entry;
}

// An offer that nobody took within two minutes, in table order.
LeaseEntry* StaleOffer(LogSink& log, const LeaseTable& table, const AddressPool& pool,
                       int32_t now) {
  for (int32_t i = 0; i < table.leaseCount(); ++i) {
    LeaseEntry* entry = table.at(i);
    if (entry->acknowledgedAt == 0 &&
        static_cast<int64_t>(entry->allocatedAt) + kStaleOfferSeconds < now &&
        !Withheld(pool, entry->ip) && StaysSilent(log, pool, entry->ip, 3))
      return entry;
  }
  return nullptr;
}

// Acknowledged longest ago first (times as unsigned), the lower address
// first among equal times.
bool AcknowledgedEarlier(const LeaseEntry* a, const LeaseEntry* b) {
  const uint32_t first = static_cast<uint32_t>(a->acknowledgedAt);
  const uint32_t second = static_cast<uint32_t>(b->acknowledgedAt);
  if (first != second) return first < second;
  return NetToHost(a->ip) < NetToHost(b->ip);
}

// The silent lease acknowledged longest ago: the candidates are probed in
// that order, so the first that stays silent is the one, and a full table
// costs one probe set while its oldest lease is free.
LeaseEntry* OldestSilentLease(LogSink& log, const LeaseTable& table,
                              const AddressPool& pool) {
  std::vector<LeaseEntry*> candidates;
  for (int32_t i = 0; i < table.leaseCount(); ++i) {
    LeaseEntry* entry = table.at(i);
    if (entry->acknowledgedAt != 0 && !Withheld(pool, entry->ip))
      candidates.push_back(entry);
  }
  std::sort(candidates.begin(), candidates.end(), AcknowledgedEarlier);
  for (LeaseEntry* entry : candidates)
    if (StaysSilent(log, pool, entry->ip, 3)) return entry;
  return nullptr;
}

// A full table gives up first a stale offer, then the lease acknowledged
// longest ago; only addresses that stay silent.
LeaseEntry* ReuseLease(LogSink& log, LeaseTable& table, const AddressPool& pool,
                       const uint8_t* bytes, uint32_t length) {
  LeaseEntry* entry = StaleOffer(log, table, pool, CalendarSeconds());
  if (entry == nullptr) entry = OldestSilentLease(log, table, pool);
  return entry != nullptr ? Reclaim(log, table, entry, bytes, length) : nullptr;
}

}  // namespace

// The table is kept sorted as it changes, so no sort is needed first.
LeaseEntry* AllocateAddress(LogSink& log, LeaseTable& table, const AddressPool& pool,
                            uint32_t requested, const uint8_t* bytes, uint32_t length) {
  if (LeaseEntry* entry = PreviousLease(log, table, pool, bytes, length)) return entry;
  if (LeaseEntry* entry = GrantRequested(log, table, pool, requested, bytes, length))
    return entry;
  uint32_t address;
  if (FreeNewAddress(table, pool, &address))
    return GiveNewAddress(log, table, address, bytes, length);
  return ReuseLease(log, table, pool, bytes, length);
}
