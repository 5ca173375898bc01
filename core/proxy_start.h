// The proxy mode's start and stop (config/proxy_mode.h): in place of the
// lease table's room and the lease file, a line that says what the mode
// does and a table that takes no lease; beside the BOOTP socket, the PXE
// boot server on port 4011 (service/pxe_boot_server.h).
#pragma once

#include "base/operator_alerts.h"
#include "core/pelmora_core.h"

// Says what the mode serves and leaves, and empties the lease table. The
// pool and the lease file are not read: an empty or unreadable pool, and
// a lease file another program holds, are no concern of it.
void SetUpProxyMode(PelmoraCore& core);

// Opens port 4011 and starts the boot server's thread; on failure it
// alerts and posts a close request to alerts.
void StartPxeBootServer(PelmoraCore& core, OperatorAlerts& alerts);

// Ends the boot server's thread and closes its socket, when it runs.
void StopPxeBootServer(PelmoraCore& core);
