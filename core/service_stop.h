// Brings the DHCP service down at a stop: the TFTP server, the service
// thread and the lease file, in that order.
#pragma once

#include <cstdint>

#include "core/pelmora_core.h"

// Ends the TFTP server, closes the service and gives its thread, if the
// start got as far as starting it, up to threadWaitMs to leave its loop,
// then writes the lease file's last rows and closes it. False when the
// thread is still inside a request (a probe): it is not waited for longer,
// and the caller ends the process without the destructors of the tables it
// still uses.
bool StopDhcpService(PelmoraCore& core, uint32_t threadWaitMs);
