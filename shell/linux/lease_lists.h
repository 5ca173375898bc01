// The console host's two lists of leases, as aligned lines of text: the
// running service's table (on SIGUSR1) and the leases of a lease file
// (--leases), which is read whether or not a server has it open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "leases/lease_table.h"

// A lease of the running service as the list shows it.
struct ServiceLease {
  LeaseEntry entry;
  std::string hostName;  // as the client sent it; empty when none is known
  int64_t expires;       // acknowledged at + the lease time; 0 while only offered
};

// The header and one line per lease, in the order given: allocated at, IP,
// MAC, acknowledged at, expires, host name. No line end after the last.
std::string ServiceLeaseList(const std::vector<ServiceLease>& leases);

// The leases of a lease file, as its last row of each address gives them.
struct LeaseFileListing {
  bool read = false;     // false: the file cannot be read, or its first line
                         // is no header of a lease file; why says which
  std::string why;
  std::string list;      // a header and one line per lease, by address: IP,
                         // MAC, state, expires (a local date and time), host name
  std::string skipped;   // a line for each row that cannot be read, with why
};

// Reads the lease file at path; each line of the texts ends with a line end.
LeaseFileListing LeaseFileList(const std::string& path);
