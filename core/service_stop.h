// Brings the DHCP service down at a stop: the TFTP server, the service
// thread and the lease file, in that order.
#pragma once

#include <cstdint>

#include "core/pelmora_core.h"

// Ends the TFTP server, closes the service and joins its thread, if the
// start got as far as starting it: no probe holds the thread, so it
// leaves its loop within threadWaitMs, dropping the requests that wait
// for probes without a reply. Then writes the lease file's last rows and
// closes it. False when the thread did not end in time: it is not waited
// for longer, and the caller ends the process without the destructors of
// the tables it still uses.
bool StopDhcpService(PelmoraCore& core, uint32_t threadWaitMs);
