// Brings the DHCP service up: settings and the warnings about them, lease
// table, socket, the check of the right to probe, and the service thread.
#pragma once

#include "base/operator_window.h"

// Every failing step alerts and posts a close request to window; the steps
// after it still run, and the close request is handled afterwards.
void StartDhcpService(WindowHandle window);

// Makes the lease table empty with room for the loaded pool; false, after
// the alert and the close request, when the room cannot be had (the table
// then takes no lease).
bool SizeLeaseTable(WindowHandle window);
