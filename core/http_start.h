// The HTTP server beside the DHCP service, over the folder TFTP serves:
// started by the service's start when HttpPort and TftpRoot are set, ended
// by the program's stop.
#pragma once

#include "core/pelmora_core.h"

// Opens HttpPort and starts the HTTP thread when HttpPort is not 0 and
// TftpRoot is not empty. A port that cannot be bound, or a thread that
// cannot start, is alerted without a close request: the DHCP service goes
// on without HTTP.
void StartHttpService(PelmoraCore& core);

// Ends the HTTP thread and its connections, and closes the port; nothing
// when none runs.
void StopHttpService(PelmoraCore& core);
