// The HTTP server: the served folder read-only over HTTP/1.1 (GET and
// HEAD, one range, keep-alive), for iPXE and UEFI HTTP boot, which fetch
// large files much faster so than over lock-step TFTP. A listening thread
// takes each connection and gives it a thread of its own, up to
// kHttpMostConnections at once; one beyond them is answered 503 and
// closed. It shares nothing with the DHCP service but the log, which it
// writes through LogMessage without ever waiting for the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sink.h"

// The most connections served at once.
constexpr int kHttpMostConnections = 64;

struct HttpServerConfig {
  std::string root;        // the folder served
  LogSink* log = nullptr;  // where the log lines go
};

class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket on a network-order address and a host-order
  // port (0: one the system chooses); false, LastSocketError telling why,
  // when it cannot be opened, bound or listened on.
  bool Open(uint32_t address, uint16_t port);
  uint16_t Port() const;
  // Starts the listening thread on the open socket; false when it cannot.
  bool Start(const HttpServerConfig& config);
  // Ends the threads and every connection, and closes the socket.
  void Stop();

 private:
  struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A refused connection, closed once the client has read its answer and
  // closed its end, or after a while.
  struct Closing {
    intptr_t socket;
    std::chrono::steady_clock::time_point until;
  };

  void Run();
  void Take(intptr_t client);
  void RefuseBusy(intptr_t client);
  void JoinEnded();
  void CloseRefused(bool all);

  HttpServerConfig config_;
  // The sockets as the system's handles (the HTTP library's socket_t).
  intptr_t listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::list<Running> running_;
  std::vector<Closing> closing_;
  std::thread thread_;
};
