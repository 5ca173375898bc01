// The TFTP server beside the DHCP service: started by the service's start
// when TftpRoot names a folder, ended by the program's stop.
#pragma once

#include "core/pelmora_core.h"

// Opens port 69 and starts the TFTP thread when TftpRoot is not empty. A
// port that cannot be bound, or a thread that cannot start, is alerted
// without a close request: the DHCP service goes on without TFTP.
void StartTftpService(PelmoraCore& core);

// Ends the TFTP thread and its transfers, and closes port 69; nothing when
// none runs.
void StopTftpService(PelmoraCore& core);
