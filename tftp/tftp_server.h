// The TFTP server: a thread of its own with a socket of its own (port 69),
// which reads each request, opens its file below the root and runs the
// transfer from a port of its own on the address the request was sent to,
// up to a limit of transfers at once. It
// shares nothing with the DHCP service but the log, which it writes
// through LogMessage without ever waiting for the service. A stop wakes the
// thread through the loopback interface, which the start's probe of
// 127.0.0.1 needs up as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "base/operator_window.h"
#include "platform/platform.h"

// The most transfers at once, and the default.
constexpr int kTftpMostTransfers = 64;

struct TftpServerConfig {
  std::string root;                   // the folder served
  int transfers = kTftpMostTransfers; // at most this many at once (1 to 64)
  OperatorWindow* window = nullptr;   // where the log lines go; given to Start
};

class TftpServer {
 public:
  TftpServer() = default;
  ~TftpServer();
  TftpServer(const TftpServer&) = delete;
  TftpServer& operator=(const TftpServer&) = delete;

  // Opens the server's socket on a network-order address and a host-order
  // port (0: one the system chooses); false, LastSocketError telling why,
  // when it cannot be opened or bound.
  bool Open(uint32_t address, uint16_t port);
  // The port it is bound to.
  uint16_t Port() const;
  // Starts the thread on the open socket; false when it cannot start.
  bool Start(const TftpServerConfig& config);
  // Ends the thread and every transfer, and closes the socket.
  void Stop();

 private:
  void Run();

  TftpServerConfig config_;
  SocketHandle socket_ = kInvalidSocket;
  // A stop sends a datagram here to end the thread's wait: closing a
  // socket does not end a wait on it on every platform.
  SocketHandle wake_ = kInvalidSocket;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
