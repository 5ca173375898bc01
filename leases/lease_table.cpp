#include "leases/lease_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/dhcp_message.h"
#include "base/event_log.h"
#include "base/text.h"
#include "platform/clock.h"

namespace {

using Slot = std::unique_ptr<LeaseEntry>;

// The table's order, traced as CompareLeases traces it.
auto LessIn(const LeaseTable& table) {
  return [&table](const Slot& a, const Slot& b) { return CompareLeases(table, *a, *b) < 0; };
}

// Room for count entry pointers, as long as their byte count fits 32 bits.
bool Reserve(int32_t count, std::vector<Slot>* leases) {
  if (count < 0 || uint64_t(count) * sizeof(LeaseEntry*) > UINT32_MAX)
    return false;
  try {
    leases->reserve(static_cast<size_t>(count));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

uint64_t MacKey(const uint8_t* mac) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = key << 8 | mac[i];
  return key;
}

void IndexEntry(LeaseTable& table, LeaseEntry* entry) {
  if (HasHardwareAddress(*entry)) table.byMac.emplace(MacKey(entry->mac), entry);
}

void UnindexEntry(LeaseTable& table, LeaseEntry* entry) {
  auto range = table.byMac.equal_range(MacKey(entry->mac));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == entry) {
      table.byMac.erase(it);
      return;
    }
}

void NoteChange(LeaseTable& table, uint32_t ip) {
  if (table.keepsChanges) table.changes.push_back(ip);
}

// The first position whose address is not below ip (host order).
std::vector<Slot>::const_iterator FirstAtOrAbove(const LeaseTable& table, uint32_t hostIp) {
  return std::partition_point(
      table.leases.begin(), table.leases.end(),
      [hostIp](const Slot& lease) { return NetToHost(lease->ip) < hostIp; });
}

}  // namespace

// Equal addresses compare equal, so that the sort has a strict order; the
// trace line shows ">" for them all the same.
int CompareLeases(const LeaseTable& table, const LeaseEntry& a, const LeaseEntry& b) {
  const uint32_t first = NetToHost(a.ip);
  const uint32_t second = NetToHost(b.ip);
  if (table.orderTrace != nullptr)
    LogMessage(25, *table.orderTrace, "%08X %s %08X", first, first < second ? "<" : ">", second);
  if (first == second) return 0;
  return first < second ? -1 : 1;
}

bool CreateLeaseTable(LeaseTable& table, int32_t count) {
  table.leases.clear();
  table.leases.shrink_to_fit();
  table.byMac.clear();
  table.capacity = 0;
  if (count == 0) return true;
  if (!Reserve(count, &table.leases)) return false;
  table.capacity = count;
  return true;
}

bool ResizeLeaseTable(LeaseTable& table, int32_t count) {
  LeaseRoom room;
  if (!ReserveLeaseRoom(count, &room)) return false;
  MoveLeasesInto(table, &room);
  return true;
}

bool ReserveLeaseRoom(int32_t count, LeaseRoom* room) {
  room->leases.clear();
  room->capacity = 0;
  if (!Reserve(count, &room->leases)) return false;
  room->capacity = count;
  return true;
}

void MoveLeasesInto(LeaseTable& table, LeaseRoom* room) {
  const int32_t keep = std::min(table.leaseCount(), room->capacity);
  for (int32_t i = keep; i < table.leaseCount(); ++i) {
    UnindexEntry(table, table.at(i));
    NoteChange(table, table.at(i)->ip);
  }
  room->leases.clear();
  for (int32_t i = 0; i < keep; ++i) room->leases.push_back(std::move(table.leases[i]));
  table.leases.swap(room->leases);
  table.capacity = room->capacity;
  room->leases.clear();  // the discarded entries
  room->capacity = 0;
}

bool LeaseTableHasRoom(const LeaseTable& table, int32_t poolSize) {
  return table.leaseCount() < poolSize &&
         table.leaseCount() < table.capacity;
}

// The table is kept in order as it changes, instead of sorted whole after
// each store: a new entry goes in at its place, and a refill keeps its
// address (every caller refills an entry with the address it holds).
LeaseEntry* StoreLease(LeaseTable& table, LeaseEntry* entry, uint32_t ip,
                       const uint8_t* bytes,
                       uint32_t length) {
  Slot created;
  if (entry == nullptr) {
    created.reset(new (std::nothrow) LeaseEntry);
    if (!created) return nullptr;
    entry = created.get();
  } else {
    UnindexEntry(table, entry);
  }
  const uint32_t previousIp = entry->ip;
  entry->ip = ip;
  entry->allocatedAt = CalendarSeconds();
  entry->acknowledgedAt = 0;
  std::memset(entry->mac, 0, sizeof entry->mac);
  std::memcpy(entry->mac, bytes, std::min<uint32_t>(length, 16));
  IndexEntry(table, entry);
  if (!created) NoteChange(table, ip);  // a new entry is an offer, which no file keeps

  if (created) {
    auto place = std::upper_bound(table.leases.begin(), table.leases.end(),
                                  created, LessIn(table));
    table.leases.insert(place, std::move(created));
  } else if (previousIp != ip) {
    std::stable_sort(table.leases.begin(), table.leases.end(), LessIn(table));
  }
  return entry;
}

LeaseEntry* FindLeaseByAddress(const LeaseTable& table, uint32_t ip, bool unacknowledgedOnly) {
  for (auto it = FirstAtOrAbove(table, NetToHost(ip));
       it != table.leases.end() && (*it)->ip == ip; ++it)
    if (!unacknowledgedOnly || (*it)->acknowledgedAt == 0) return it->get();
  return nullptr;
}

// The first match in table order is the one with the lowest address. Only
// entries with a hardware address are indexed.
LeaseEntry* FindLeaseByMac(const LeaseTable& table, const uint8_t* bytes, uint32_t length) {
  if (length < kMinHardwareLength) return nullptr;
  const size_t n = std::min<uint32_t>(length, 16);
  LeaseEntry* first = nullptr;
  auto range = table.byMac.equal_range(MacKey(bytes));
  for (auto it = range.first; it != range.second; ++it) {
    LeaseEntry* lease = it->second;
    if (std::memcmp(lease->mac, bytes, n) == 0 &&
        (first == nullptr || NetToHost(lease->ip) < NetToHost(first->ip)))
      first = lease;
  }
  return first;
}

bool HasHardwareAddress(const LeaseEntry& entry) {
  return std::any_of(std::begin(entry.mac), std::end(entry.mac),
                     [](uint8_t byte) { return byte != 0; });
}

void ForgetLeaseHolder(LeaseTable& table, LeaseEntry* entry) {
  UnindexEntry(table, entry);
  std::memset(entry->mac, 0, sizeof entry->mac);
  entry->allocatedAt = 0;
  entry->acknowledgedAt = 0;
  NoteChange(table, entry->ip);
}

void AcknowledgeLeaseEntry(LeaseTable& table, LeaseEntry* entry, int32_t now) {
  if (entry->allocatedAt == 0) entry->allocatedAt = now;
  entry->acknowledgedAt = now;
  NoteChange(table, entry->ip);
}

void ReleaseLeaseEntry(LeaseTable& table, LeaseEntry* entry) {
  entry->acknowledgedAt = 0;
  entry->allocatedAt = 0;
  NoteChange(table, entry->ip);
}

void WithdrawAcknowledgement(LeaseTable& table, LeaseEntry* entry) {
  entry->acknowledgedAt = 0;
  NoteChange(table, entry->ip);
}

std::vector<uint32_t> TakeLeaseChanges(LeaseTable& table) {
  std::vector<uint32_t> taken;
  taken.swap(table.changes);
  return taken;
}

bool RestoreLeaseEntries(LeaseTable& table, std::vector<LeaseEntry> entries) {
  table.leases.clear();
  table.byMac.clear();
  std::stable_sort(entries.begin(), entries.end(), [](const LeaseEntry& a, const LeaseEntry& b) {
    return NetToHost(a.ip) < NetToHost(b.ip);
  });
  // Of entries with one address, the last given stands.
  std::vector<LeaseEntry> unique;
  for (const LeaseEntry& entry : entries) {
    if (!unique.empty() && unique.back().ip == entry.ip)
      unique.back() = entry;
    else
      unique.push_back(entry);
  }
  if (static_cast<int64_t>(unique.size()) > table.capacity) return false;
  for (const LeaseEntry& entry : unique) {
    Slot slot(new (std::nothrow) LeaseEntry(entry));
    if (!slot) {
      table.leases.clear();
      table.byMac.clear();
      return false;
    }
    IndexEntry(table, slot.get());
    table.leases.push_back(std::move(slot));
  }
  return true;
}

// Addresses are unique and sorted, so the held addresses from `from` up form
// a run that a binary search measures: position k + j holds from + j exactly
// while the run lasts.
bool LowestFreePoolAddress(const LeaseTable& table, uint32_t poolStart, int32_t poolSize, uint32_t from,
                           uint32_t* address) {
  const uint32_t offset = NetToHost(from) - NetToHost(poolStart);
  if (poolSize <= 0 || offset >= static_cast<uint32_t>(poolSize)) return false;
  const uint32_t start = NetToHost(from);
  const uint64_t left = static_cast<uint32_t>(poolSize) - offset;
  const auto first = FirstAtOrAbove(table, start);
  const auto end = std::partition_point(
      first, table.leases.cend(), [&](const Slot& lease) {
        const uint64_t step = uint64_t(&lease - &*first);
        return step < left && NetToHost(lease->ip) == start + step;
      });
  const uint64_t held = uint64_t(end - first);
  if (held >= left) return false;
  *address = HostToNet(start + static_cast<uint32_t>(held));
  return true;
}

void LogLeaseTable(const LeaseTable& table, LogSink& log) {
  if (!LogLevelShown(log, 15)) return;
  const int32_t now = CalendarSeconds();
  for (int32_t i = 0; i < table.leaseCount(); ++i) {
    const LeaseEntry& lease = *table.at(i);
    LogMessage(15, log, "Item %d: IP %s, Mac %s, Age %d sec, %s", i,
               FormatAddress(lease.ip).text, FormatMac(lease.mac, 6).text,
               static_cast<int32_t>(static_cast<uint32_t>(now) -
                                    static_cast<uint32_t>(lease.allocatedAt)),
               lease.acknowledgedAt != 0 ? "Ack" : "Nak");
  }
}
