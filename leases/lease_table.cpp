#include "leases/lease_table.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "service/dhcp_message.h"
#include "service/event_log.h"
#include "service/text.h"

LeaseTable Leases;
WindowHandle LeaseLogWindow = nullptr;

namespace {

int32_t Now() { return static_cast<int32_t>(std::time(nullptr)); }

bool LeaseLess(const std::unique_ptr<LeaseEntry>& a,
               const std::unique_ptr<LeaseEntry>& b) {
  return CompareLeases(*a, *b) < 0;
}

// Room for count entry pointers, as long as their byte count fits 32 bits.
bool Reserve(std::vector<std::unique_ptr<LeaseEntry>>& leases, int32_t count) {
  if (count < 0 ||
      uint64_t(count) * sizeof(LeaseEntry*) > UINT32_MAX)
    return false;
  try {
    leases.reserve(static_cast<size_t>(count));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int CompareLeases(const LeaseEntry& a, const LeaseEntry& b) {
  const uint32_t first = NetToHost(a.ip);
  const uint32_t second = NetToHost(b.ip);
  LogMessage(25, LeaseLogWindow, "%08X %s %08X", first,
             first < second ? "<" : ">", second);
  if (first == second) return 0;
  return first < second ? -1 : 1;
}

void SortLeaseTable() {
  std::sort(Leases.leases.begin(), Leases.leases.end(), LeaseLess);
}

bool CreateLeaseTable(int32_t count) {
  Leases.leases.clear();
  Leases.leases.shrink_to_fit();
  Leases.capacity = 0;
  if (count == 0) return true;
  if (!Reserve(Leases.leases, count)) return false;
  Leases.capacity = count;
  return true;
}

bool ResizeLeaseTable(int32_t count) {
  const int32_t keep = std::max(0, std::min(Leases.leaseCount(), count));
  Leases.leases.resize(static_cast<size_t>(keep));
  Leases.leases.shrink_to_fit();
  Leases.capacity = 0;
  if (!Reserve(Leases.leases, count)) return false;
  Leases.capacity = count;
  return true;
}

bool LeaseTableHasRoom(int32_t poolSize) {
  return Leases.leaseCount() < poolSize &&
         Leases.leaseCount() < Leases.capacity;
}

LeaseEntry* StoreLease(LeaseEntry* entry, uint32_t ip, const uint8_t* bytes,
                       uint32_t length) {
  const bool created = entry == nullptr;
  if (created) {
    entry = new (std::nothrow) LeaseEntry;
    if (entry == nullptr) return nullptr;
  }
  const uint32_t previousIp = entry->ip;
  entry->ip = ip;
  entry->allocatedAt = Now();
  entry->acknowledgedAt = 0;
  std::memset(entry->mac, 0, sizeof entry->mac);
  std::memcpy(entry->mac, bytes, std::min<uint32_t>(length, 16));

  // The table stays sorted: a new entry goes in at its place, a refill that
  // moved the address sorts the table again.
  if (created) {
    std::unique_ptr<LeaseEntry> owned(entry);
    auto place = std::upper_bound(Leases.leases.begin(), Leases.leases.end(),
                                  owned, LeaseLess);
    Leases.leases.insert(place, std::move(owned));
  } else if (previousIp != ip) {
    SortLeaseTable();
  }
  return entry;
}

LeaseEntry* FindLeaseByAddress(uint32_t ip, bool unacknowledgedOnly) {
  for (const auto& lease : Leases.leases)
    if (lease->ip == ip && (!unacknowledgedOnly || lease->acknowledgedAt == 0))
      return lease.get();
  return nullptr;
}

LeaseEntry* FindLeaseByMac(const uint8_t* bytes, uint32_t length) {
  const size_t n = std::min<uint32_t>(length, 16);
  for (const auto& lease : Leases.leases)
    if (std::memcmp(lease->mac, bytes, n) == 0) return lease.get();
  return nullptr;
}

void LogLeaseTable(WindowHandle window) {
  if (!LogLevelShown(15)) return;
  const int32_t now = Now();
  for (int32_t i = 0; i < Leases.leaseCount(); ++i) {
    const LeaseEntry& lease = *Leases.at(i);
    LogMessage(15, window, "Item %d: IP %s, Mac %s, Age %d sec, %s", i,
               FormatAddress(lease.ip).text, FormatMac(lease.mac, 6).text,
               static_cast<int32_t>(static_cast<uint32_t>(now) -
                                    static_cast<uint32_t>(lease.allocatedAt)),
               lease.acknowledgedAt != 0 ? "Ack" : "Nak");
  }
}
