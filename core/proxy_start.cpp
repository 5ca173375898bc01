/*
 * Sets up and ends the mode in which boot clients are told their boot file and no address is
 * given. RunStartSteps first empties the lease table here, then opens the BOOTP socket and then
 * starts the boot server.
 */
#include "core/proxy_start.h"

#include <memory>

#include "base/event_log.h"
#include "leases/lease_table.h"
#include "platform/sockets.h"
#include "service/proxy_dhcp.h"
#include "service/pxe_boot_server.h"

void SetUpProxyMode(PelmoraCore& core) {
  CreateLeaseTable(core.state.leases, 0);
  LogMessage(5, core.window,
             "Proxy mode (ProxyDhcp=1): no address is given and no lease is kept; PXE and HTTP "
             "boot clients are told their boot file on ports 67 and %u, every other message is "
             "left to the server that gives the addresses",
             static_cast<unsigned>(kPxeBootServerPort));
}

void StartPxeBootServer(PelmoraCore& core, OperatorAlerts& alerts) {
  auto server = std::make_unique<PxeBootServer>(core.service);
  if (!server->Open(kPxeBootServerPort)) {
    ShowAlert(alerts,
              "Error Can't bind the PXE boot server port %u!\n"
              "Either you do not have necessary privilege\n"
              "or a PXE boot server is already started\n\n"
              "bind returns error -1, GetLastError %d",
              kAlertCaption, kAlertError, static_cast<unsigned>(kPxeBootServerPort),
              LastSocketError());
    alerts.PostClose();
    return;
  }
  LogMessage(10, core.window, "Starting PXE boot server thread on port %u",
             static_cast<unsigned>(kPxeBootServerPort));
  if (!server->Start()) {
    ShowAlert(alerts, "Can not initialize DHCP server\nCan not start the PXE boot server thread",
              kAlertCaption, kAlertError);
    alerts.PostClose();
    return;
  }
  // Only a server that has opened its port and started its thread is handed to the core; on the
  // returns above, the local pointer destroys it.
  core.bootServer = std::move(server);
}

// A reset of a null pointer does nothing, so StopDhcpService calls this in either mode, ahead of
// CloseService because the server was built on core.service.
void StopPxeBootServer(PelmoraCore& core) { core.bootServer.reset(); }
