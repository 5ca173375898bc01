// The proxy mode's PXE boot server: a socket on port 4011 of every
// interface and a thread of its own. A boot client that took its address
// from the other server and the proxy's offer asks here, by unicast, for
// its boot file (service/proxy_dhcp.h); the answer goes back to the
// address and port it came from. Such requests come once a boot, so the
// thread takes them one at a time, under the service lock, apart from the
// BOOTP port's batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sockets.h"

struct ServiceContext;

class PxeBootServer {
 public:
  // Answers from the service's state, logs to its log; the service must
  // outlive it.
  explicit PxeBootServer(ServiceContext& service) : service_(service) {}
  // Stops the thread and closes the socket.
  ~PxeBootServer();
  PxeBootServer(const PxeBootServer&) = delete;
  PxeBootServer& operator=(const PxeBootServer&) = delete;

  // Binds the socket to port on every interface; false when it cannot be
  // had (LastSocketError tells why).
  bool Open(uint16_t port);
  // Starts the thread; false when it cannot be started.
  bool Start();

 private:
  void Run();
  bool Answer(void* record, int length, const PacketOrigin& origin, int32_t* replyLength);
  void SendBack(const void* reply, int32_t length, const PacketOrigin& origin);

  ServiceContext& service_;
  SocketHandle socket_ = kInvalidSocket;
  std::atomic<bool> closed_{false};
  std::thread thread_;
};
