// What one core's DHCP service answers from and changes: its settings, its
// lease table, the lease file that remembers it, the requests that wait
// for probes with their probes, the fixed addresses it has told of, what
// it keeps of the host and the folder TFTP serves. The core owns it and hands it to the functions
// that use it, so that two cores in one process share none of it.
#pragma once

#include <string>

#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "leases/lease_table.h"
#include "service/host_facts.h"
#include "service/lease_journal.h"
#include "service/probe_desk.h"

struct ServiceState {
  CoreSettings settings;
  LeaseTable leases;
  LeaseJournal journal{leases, settings};
  ProbeDesk probes;
  FixedAddressNews fixedNews;  // the fixed addresses leased to another, told once
  HostFacts host;
  // The folder the TFTP server serves, set before the service thread starts;
  // empty without TFTP. A reply sizes its boot file as TFTP finds it there.
  std::string bootFileRoot;
};
