// What the text of a lease file holds: its header, the lease of each
// address by its last row, and the rows that cannot be read, with why.
// No file is touched here; lease_file.h reads the file and acts on this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lease_file/lease_row.h"

// A row that was not read: its line in the file (the header is line 1)
// and why.
struct SkippedRow {
  uint64_t line;
  std::string reason;
};

enum class LeaseTextKind {
  kEmpty,          // nothing, or a part of Pelmora's header without a line end
  kUnknownHeader,  // the first line is no header that ReadLeaseHeader reads
  kRows,           // a header and the rows after it
};

struct LeaseText {
  LeaseTextKind kind = LeaseTextKind::kEmpty;
  LeaseLayout layout;                // kRows: the header's columns
  std::vector<LeaseRow> leases;      // by address (host order), lifetime above 0
  std::vector<SkippedRow> skipped;   // in the file's order
  uint64_t rows = 0;                 // the lines after the header, read or skipped
  bool torn = false;                 // the text does not end with a line end
};

// Reads a file's text. A line may end with "\r\n"; an empty line is
// skipped; so is a last line without its line end (a write cut short by a
// crash or a power cut), whatever it holds. Of several rows of one address
// the last one read counts; a lifetime of 0 ends the address's lease.
LeaseText ReadLeaseText(std::string_view text);
