// The leases kept across restarts: the lease table's changes go into the
// lease file (lease_file/) as rows, written and flushed to the disk before
// any reply that tells a client of them is sent, and the file's leases go
// back into the table when the service starts. The table and its rules stay
// as they are in memory; the file only remembers them.
//
// What a row says of an address, from its entry at the time of the commit:
// an acknowledged lease (state 0, the lease time given), a released one
// (state 2: the client keeps its claim, without times), a declined one, or
// one taken from its client by a fixed address (state 1, no hardware
// address: the address is reused only after probes), and an entry that is
// gone or has become an offer for another client ends the address's lease
// (valid_lifetime 0). Offers never acknowledged are not written.
#pragma once

#include <cstdint>
#include <string>

#include "base/operator_window.h"

// At start, once the table is sized and before the service thread runs:
// opens the lease file in force (LeaseFileInForce; none: nothing is kept)
// and puts its leases back into the table, with the times they had, and
// logs how many were restored and which rows were skipped. A file that
// cannot be opened or written is alerted about once, and the service goes
// on from memory, trying again at the next change. False, after an alert
// and a close request, only when another program holds the file.
bool RestoreLeases(OperatorWindow& window);

// Makes the rows of the table's changes since the last staging, in their
// order; the service thread calls it once its requests are handled, before
// their replies go to the sender.
void StageLeaseChanges();

// Writes every row staged so far and flushes them to the disk, once for
// all of them; called before a reply whose rows were staged is sent. Where
// a thread of its own sends the replies, it calls this, so that the
// replies that queue up during one flush share the next.
void FlushLeaseChanges(OperatorWindow& window);

// Whether replies wait for the lease file: from a start that opened one
// (or will try again), until the stop.
bool LeaseJournalKept();

// Both, where the service thread sends its replies itself.
void CommitLeaseChanges(OperatorWindow& window);

// The host name (option 12) that the client of the lease on address sent
// with the request that is being acknowledged; it goes into the lease's row.
void NoteLeaseHostName(uint32_t address, const uint8_t* name, int length);

// Closes the file at a stop; later commits write nothing.
void CloseLeaseJournal(OperatorWindow& window);

// What a look at the lease file in force finds, for a report of the
// settings: its path (empty: leases in memory only), whether it exists, the
// leases it holds, and why it cannot be read, when it cannot.
struct LeaseFileSummary {
  std::string path;
  bool exists = false;
  uint64_t leases = 0;
  uint64_t skipped = 0;
  std::string problem;
};
LeaseFileSummary SummarizeLeaseFile();
