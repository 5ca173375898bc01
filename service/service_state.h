// What one core's DHCP service answers from and changes: its lease table,
// the lease file that remembers it, and the probe that allocation asks. The core owns it and hands it to the
// functions that use it, so that two cores in one process share none of it.
#pragma once

#include "leases/address_probe.h"
#include "leases/allocation.h"
#include "leases/lease_table.h"
#include "service/lease_journal.h"

struct ServiceState {
  LeaseTable leases;
  LeaseJournal journal{leases};
  AddressProber probe = ProbeAddress;
};
