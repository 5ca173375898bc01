// The core's state: what one server holds while it runs, created by its
// front end with the operator window that it reports to. Two of them in
// one process share nothing but constants and the service lock.
#pragma once

#include <memory>

#include "core/operator_window.h"
#include "http/http_server.h"
#include "service/pxe_boot_server.h"
#include "service/service_loop.h"
#include "tftp/tftp_server.h"

struct PelmoraCore {
  explicit PelmoraCore(OperatorWindow& given) : window(given) {
    service.ReportTo(window);
    service.state = &state;
  }
  PelmoraCore(const PelmoraCore&) = delete;
  PelmoraCore& operator=(const PelmoraCore&) = delete;

  OperatorWindow& window;
  ServiceState state;                // what the DHCP service answers from
  ServiceContext service;            // the DHCP socket and its thread
  std::unique_ptr<TftpServer> tftp;  // while the TFTP server runs
  std::unique_ptr<HttpServer> http;  // while the HTTP server runs
  std::unique_ptr<PxeBootServer> bootServer;  // in the proxy mode, while it runs
};
