// The in-memory lease table: which address the server gave to which client.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/log_sink.h"

struct LeaseEntry {
  uint32_t ip;             // network byte order
  uint8_t mac[16];         // the client's hardware address, zero-filled;
                           // all zero once no client holds the entry
  int32_t allocatedAt;     // calendar seconds; 0 after a decline or release
  int32_t acknowledgedAt;  // calendar seconds; 0 while only offered
};

// The entries, sorted by address in host order; no two hold one address.
// Room is kept for the pool's size; capacity is 0 while the pool is 0 or
// after the room could not be had, and then no entry may be added. Each
// core has its own table, which every function below is handed.
struct LeaseTable {
  std::vector<std::unique_ptr<LeaseEntry>> leases;
  int32_t capacity = 0;
  // The entries that have a hardware address, by its first six bytes, so
  // that a client's lease is found without a scan of the whole table.
  std::unordered_multimap<uint64_t, LeaseEntry*> byMac;
  // The addresses whose entries changed in what a lease file keeps, in
  // order, while keepsChanges is set (see TakeLeaseChanges).
  bool keepsChanges = false;
  std::vector<uint32_t> changes;
  // The log to which the sort comparison traces; null (no trace) until
  // the front end prepares the service.
  LogSink* orderTrace = nullptr;

  int32_t leaseCount() const { return static_cast<int32_t>(leases.size()); }
  LeaseEntry* at(int32_t index) const { return leases[index].get(); }
};

// Hardware addresses shorter than this tell clients apart too poorly for a
// lease to be found by them: one of length 0 would match every entry.
constexpr uint32_t kMinHardwareLength = 6;

// The table's order: -1 when a's address is lower (host order), 1 when it is
// higher, 0 when both are equal. Traces each comparison at level 25 to the
// table's orderTrace.
int CompareLeases(const LeaseTable& table, const LeaseEntry& a, const LeaseEntry& b);

// Empties the table and makes room for count leases; false when the room
// cannot be had (the table then takes no lease at all).
bool CreateLeaseTable(LeaseTable& table, int32_t count);

// Keeps the first min(count, leaseCount) leases (the lowest addresses) and
// makes room for count; false, with the table unchanged, when the room
// cannot be had.
bool ResizeLeaseTable(LeaseTable& table, int32_t count);

// The room of a resized table, had before the table changes: a room that
// cannot be had then changes nothing, and the change itself only moves
// pointers, which is all that must wait for the service lock.
struct LeaseRoom {
  std::vector<std::unique_ptr<LeaseEntry>> leases;
  int32_t capacity = 0;
};

// Room for count leases; false when it cannot be had (a negative count, a
// pointer array whose byte count does not fit 32 bits, or no memory).
bool ReserveLeaseRoom(int32_t count, LeaseRoom* room);

// Makes the room the table: the first leases (the lowest addresses) move
// into it as far as it holds them, and the others are discarded.
void MoveLeasesInto(LeaseTable& table, LeaseRoom* room);

// True when a new lease may be added: the table has room below the pool size.
bool LeaseTableHasRoom(const LeaseTable& table, int32_t poolSize);

// Fills entry (or a new entry appended when entry is null) for a client and
// keeps the table sorted. A new entry needs room (LeaseTableHasRoom).
LeaseEntry* StoreLease(LeaseTable& table, LeaseEntry* entry, uint32_t ip,
                       const uint8_t* bytes, uint32_t length);

// The first entry in table order with this address (unacknowledged only, when
// asked), or null.
LeaseEntry* FindLeaseByAddress(const LeaseTable& table, uint32_t ip, bool unacknowledgedOnly);

// The first entry in table order whose first min(length, 16) bytes of mac
// match, or null. Null for a length below kMinHardwareLength, and an entry
// without a hardware address is never found.
LeaseEntry* FindLeaseByMac(const LeaseTable& table, const uint8_t* bytes, uint32_t length);

// False once no client holds the entry: all 16 bytes of its mac are zero.
bool HasHardwareAddress(const LeaseEntry& entry);

// Takes the client off its entry: the hardware address and both times are
// cleared. The entry keeps its address, so that the address goes to another
// client only by the reuse rules, after probes.
void ForgetLeaseHolder(LeaseTable& table, LeaseEntry* entry);

// The lowest address of the pool, at or above from (network order), that no
// entry holds; false when there is none.
bool LowestFreePoolAddress(const LeaseTable& table, uint32_t poolStart, int32_t poolSize,
                           uint32_t from, uint32_t* address);

// Marks an entry acknowledged now (and allocated now, when it was not).
void AcknowledgeLeaseEntry(LeaseTable& table, LeaseEntry* entry, int32_t now);

// A released entry keeps its client, without times: the client gets the
// address back, and another client that asks for it is granted it.
void ReleaseLeaseEntry(LeaseTable& table, LeaseEntry* entry);

// The client's request was refused: its entry is an offer again.
void WithdrawAcknowledgement(LeaseTable& table, LeaseEntry* entry);

// The addresses whose entries were acknowledged, released, declined,
// refilled for a client or discarded since the last call, in order (an
// address may come more than once). Kept only while table.keepsChanges.
std::vector<uint32_t> TakeLeaseChanges(LeaseTable& table);

// Puts entries read back from a lease file into an empty table, sorted and
// indexed as the table keeps them: one entry an address (the last one
// given), no more than the table's room (the caller chooses which). False,
// with the table empty, when they do not fit.
bool RestoreLeaseEntries(LeaseTable& table, std::vector<LeaseEntry> entries);

// Writes one level-15 line per entry to log.
void LogLeaseTable(const LeaseTable& table, LogSink& log);
