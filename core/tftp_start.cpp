#include "core/tftp_start.h"

#include <memory>

#include "base/event_log.h"
#include "config/tftp_settings.h"
#include "platform/sockets.h"
#include "tftp/tftp_server.h"

void StartTftpService(PelmoraCore& core) {
  OperatorWindow& window = core.window;
  const TftpSettings settings = ReadTftpSettings(core.state.settings.IniPath);
  // Stored before the test for an empty root, so the state has the root just read even when TFTP
  // is off or fails to start.
  core.state.bootFileRoot = settings.root;
  if (settings.root.empty()) return;
  auto server = std::make_unique<TftpServer>();
  const uint16_t port = ServicePort("tftp", 69);
  if (!server->Open(0, port)) {
    ShowAlert(window,
              "Error Can't bind the TFTP port %u!\n"
              "Either you do not have necessary privilege\n"
              "or a TFTP server is already started\n\n"
              "bind returns error -1, GetLastError %d\n\n"
              "DHCP is served without TFTP",
              kAlertCaption, kAlertError, static_cast<unsigned>(port), LastSocketError());
    return;
  }
  LogMessage(10, window, "Starting TFTP thread: serving %s on port %u, at most %d transfers at once",
             settings.root.c_str(), static_cast<unsigned>(port), settings.transfers);
  if (!server->Start({settings.root, settings.transfers, &window})) {
    ShowAlert(window, "Can not start the TFTP thread\nDHCP is served without TFTP",
              kAlertCaption, kAlertError);
    return;
  }
  core.tftp = std::move(server);
}

// Does nothing when no server is held, so it can be called after a failed start.
void StopTftpService(PelmoraCore& core) { core.tftp.reset(); }
