// The rows of the lease list, as the operator's window shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "leases/lease_table.h"
#include "operator_pipe/pipe_framing.h"

struct LeaseListColumn {
  int32_t format;  // 0: left-aligned
  int32_t width;   // pixels
  const char* title;
};
extern const LeaseListColumn LeaseListColumns[4];

// One row: allocated at, IP, MAC, renew at (empty while not acknowledged).
struct LeaseListRow {
  char cells[4][24];
};

// A local date and time as the list shows it: "MM/DD hh:mm:ss".
void FormatLeaseTime(int32_t seconds, char* out, uint32_t size);

// A copy of table, highest address first, the order of the list's rows.
// The caller holds the service lock.
std::vector<LeaseEntry> LeaseListSnapshot(const LeaseTable& table);

// The cells of one row.
LeaseListRow FormatLeaseRow(const LeaseEntry& lease);

// The list's rows as the pipe carries them, highest address first, copied
// under the service lock, which the caller (not the window's thread) does
// not hold.
std::vector<PipeLeaseRow> PipeLeaseRows(const LeaseTable& table);
