// The TFTP server: a listening thread with a socket of its own (port 69),
// which reads each request and hands it to one of a few worker threads
// (tftp_worker.h); the worker judges it, opens its file below the root and
// runs the transfer from a port of its own on the address the request was
// sent to, up to a limit of transfers at once over all workers.
// It shares nothing with the DHCP service but the log, which it writes
// through LogMessage without ever waiting for the service. A stop wakes
// each thread through the loopback interface, which the start's probe of
// 127.0.0.1 needs up as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sink.h"
#include "platform/sockets.h"
#include "tftp/tftp_worker.h"

// The most transfers at once, and the default.
constexpr int kTftpMostTransfers = 64;
// The most worker threads; fewer on a host of fewer hardware threads, and
// never more than the transfers allowed.
constexpr int kTftpMostWorkers = 8;

struct TftpServerConfig {
  std::string root;                   // the folder served
  int transfers = kTftpMostTransfers; // at most this many at once (1 to 64)
  LogSink* log = nullptr;             // where the log lines go; given to Start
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
  // Starts the workers and the listening thread on the open socket; false
  // when one cannot start.
  bool Start(const TftpServerConfig& config);
  // Ends the threads and every transfer, and closes the socket.
  void Stop();

 private:
  void Run();
  TftpWorker& WorkerFor(const PacketOrigin& client) const;

  TftpServerConfig config_;
  SocketHandle socket_ = kInvalidSocket;
  // A stop sends a datagram here to end the thread's wait: closing a
  // socket does not end a wait on it on every platform.
  SocketHandle wake_ = kInvalidSocket;
  std::atomic<bool> stopping_{false};
  TftpRunningClients running_;
  TftpEndedClients ended_;
  std::vector<std::unique_ptr<TftpWorker>> workers_;
  std::thread thread_;
};
