// Brings the DHCP service up: settings, lease table, socket, the check of
// the right to probe, and the service thread.
#pragma once

#include "platform/platform.h"

// Every failing step alerts and posts a close request to window; the steps
// after it still run, and the close request is handled afterwards.
void StartDhcpService(WindowHandle window);
