#include "core/http_start.h"

#include <memory>

#include "base/event_log.h"
#include "http/http_server.h"
#include "platform/sockets.h"

void StartHttpService(PelmoraCore& core) {
  OperatorWindow& window = core.window;
  const DhcpSettings& record = core.state.settings.record;
  const std::string root = record.tftpRoot;
  if (record.httpPort == 0 || root.empty()) return;
  const uint16_t port = static_cast<uint16_t>(record.httpPort);
  auto server = std::make_unique<HttpServer>();
  if (!server->Open(0, port)) {
    ShowAlert(window,
              "Error Can't bind the HTTP port %u!\n"
              "Either you do not have necessary privilege\n"
              "or an HTTP server is already started\n\n"
              "bind returns error -1, GetLastError %d\n\n"
              "DHCP is served without HTTP",
              kAlertCaption, kAlertError, static_cast<unsigned>(port), LastSocketError());
    return;
  }
  LogMessage(10, window, "Starting HTTP thread: serving %s on port %u, at most %d connections at once",
             root.c_str(), static_cast<unsigned>(port), kHttpMostConnections);
  if (!server->Start({root, &window})) {
    ShowAlert(window, "Can not start the HTTP thread\nDHCP is served without HTTP", kAlertCaption,
              kAlertError);
    return;
  }
  core.http = std::move(server);
}

void StopHttpService(PelmoraCore& core) { core.http.reset(); }
