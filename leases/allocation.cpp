#include "leases/allocation.h"

#include <algorithm>
#include <vector>

#include "base/event_log.h"
#include "base/log_sink.h"
#include "base/text.h"
#include "platform/clock.h"

namespace {

constexpr int32_t kStaleOfferSeconds = 120;
constexpr int kRequestedEchoes = 2;
constexpr int kReuseEchoes = 3;

// kUnknown while the address's probes have not ended for this request.
enum class Finding { kUnknown, kFree, kInUse };

Finding FindingOf(const ProbeFindings& findings, uint32_t ip) {
  const auto found = findings.find(ip);
  if (found == findings.end()) return Finding::kUnknown;
  return found->second == AddressUse::kFree ? Finding::kFree : Finding::kInUse;
}

Allocation Chosen(LeaseEntry* lease) {
  Allocation allocation;
  allocation.lease = lease;
  return allocation;
}

Allocation ProbeFirst(uint32_t ip, int echoes) {
  Allocation allocation;
  allocation.needs.push_back({ip, echoes});
  return allocation;
}

bool Decided(const Allocation& allocation) {
  return allocation.lease != nullptr || !allocation.needs.empty();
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
// address was found in use, so it is only reused after probes. An address
// that no entry holds is given once two probes found it free.
Allocation GrantRequested(LogSink& log, LeaseTable& table, const AddressPool& pool,
                          uint32_t requested, const uint8_t* bytes, uint32_t length,
                          const ProbeFindings& findings) {
  if (requested == 0 || !InPool(pool, requested) || Withheld(pool, requested)) return {};
  LeaseEntry* offered = FindLeaseByAddress(table, requested, true);
  if (offered != nullptr && HasHardwareAddress(*offered)) {
    LogMessage(5, log, "Request for %s granted", FormatAddress(offered->ip).text);
    return Chosen(StoreLease(table, offered, requested, bytes, length));
  }
  if (FindLeaseByAddress(table, requested, false) != nullptr ||
      !LeaseTableHasRoom(table, pool.size))
    return {};
  switch (FindingOf(findings, requested)) {
    case Finding::kUnknown: return ProbeFirst(requested, kRequestedEchoes);
    case Finding::kInUse: return {};
    case Finding::kFree: break;
  }
  LeaseEntry* entry = StoreLease(table, nullptr, requested, bytes, length);
  if (entry != nullptr)
    LogMessage(12, log, "Reply with requested address : %s", FormatAddress(entry->ip).text);
  return Chosen(entry);
}

// The lowest pool address that no entry holds, that is not withheld, whose
// probes for another request do not run and that this request's own probes
// did not find in use (a requested address that answered is often the
// lowest free one); false when the table is full or there is none.
bool FreeNewAddress(const LeaseTable& table, const AddressPool& pool,
                    const ProbeFindings& findings, uint32_t* address) {
  if (!LeaseTableHasRoom(table, pool.size)) return false;
  uint32_t from = pool.start;
  while (LowestFreePoolAddress(table, pool.start, pool.size, from, address)) {
    if (!Withheld(pool, *address) && !pool.probing(*address) &&
        FindingOf(findings, *address) != Finding::kInUse)
      return true;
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

// Acknowledged longest ago first (times as unsigned), the lower address
// first among equal times.
bool AcknowledgedEarlier(const LeaseEntry* a, const LeaseEntry* b) {
  const uint32_t first = static_cast<uint32_t>(a->acknowledgedAt);
  const uint32_t second = static_cast<uint32_t>(b->acknowledgedAt);
  if (first != second) return first < second;
  return NetToHost(a->ip) < NetToHost(b->ip);
}

// The entries a full table may give up, in the order it gives them up:
// the offers that nobody took within two minutes, in table order, then the
// acknowledged leases, the one acknowledged longest ago first.
std::vector<LeaseEntry*> ReuseCandidates(const LeaseTable& table, const AddressPool& pool,
                                         int32_t now) {
  std::vector<LeaseEntry*> stale, acknowledged;
  for (int32_t i = 0; i < table.leaseCount(); ++i) {
    LeaseEntry* entry = table.at(i);
    if (Withheld(pool, entry->ip)) continue;
    if (entry->acknowledgedAt != 0)
      acknowledged.push_back(entry);
    else if (static_cast<int64_t>(entry->allocatedAt) + kStaleOfferSeconds < now)
      stale.push_back(entry);
  }
  std::sort(acknowledged.begin(), acknowledged.end(), AcknowledgedEarlier);
  stale.insert(stale.end(), acknowledged.begin(), acknowledged.end());
  return stale;
}

// The first candidate in that order whose probes found it free, once every
// one before it was found in use: the same entry as probing them one after
// another would give. The candidates not yet probed before it are probed
// together, a bounded number at a time.
Allocation ReuseLease(LogSink& log, LeaseTable& table, const AddressPool& pool,
                      const uint8_t* bytes, uint32_t length, const ProbeFindings& findings) {
  Allocation allocation;
  for (LeaseEntry* entry : ReuseCandidates(table, pool, CalendarSeconds())) {
    const Finding finding = FindingOf(findings, entry->ip);
    if (finding == Finding::kInUse) continue;
    if (finding == Finding::kFree) {
      if (allocation.needs.empty()) allocation.lease = Reclaim(log, table, entry, bytes, length);
      break;
    }
    allocation.needs.push_back({entry->ip, kReuseEchoes});
    if (allocation.needs.size() == kMostReuseProbes) break;
  }
  return allocation;
}

}  // namespace

// The table is kept sorted as it changes, so no sort is needed first.
Allocation AllocateAddress(LogSink& log, LeaseTable& table, const AddressPool& pool,
                           uint32_t requested, const uint8_t* bytes, uint32_t length,
                           const ProbeFindings& findings) {
  if (LeaseEntry* entry = PreviousLease(log, table, pool, bytes, length)) return Chosen(entry);
  const Allocation granted =
      GrantRequested(log, table, pool, requested, bytes, length, findings);
  if (Decided(granted)) return granted;
  uint32_t address;
  if (FreeNewAddress(table, pool, findings, &address))
    return Chosen(GiveNewAddress(log, table, address, bytes, length));
  return ReuseLease(log, table, pool, bytes, length, findings);
}
