// The server's UDP socket and the service thread that answers on it.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include "base/dhcp_message.h"
#include "base/lease_news.h"
#include "base/log_sink.h"
#include "base/operator_alerts.h"
#include "platform/sockets.h"
#include "service/request_handling.h"
#include "service/service_state.h"

// Handed to the service thread: its socket, where it logs, alerts and
// tells the lease list, and the state it answers from.
struct ServiceContext {
  // A stop joins the thread (JoinServiceThread); one that never came, or
  // that gave up waiting, leaves it to the process's end.
  ~ServiceContext() {
    if (thread.joinable()) thread.detach();
  }

  // Sets all three of a front end that serves them.
  template <class Operator>
  void ReportTo(Operator& front) {
    log = &front;
    alerts = &front;
    news = &front;
  }

  SocketHandle socket = kInvalidSocket;
  LogSink* log = nullptr;            // set before the thread starts
  OperatorAlerts* alerts = nullptr;  // set before the thread starts
  LeaseNews* news = nullptr;         // set before the thread starts
  ServiceState* state = nullptr;     // set before the thread starts
  std::atomic<bool> closed{false};   // set when the service is closed
  std::atomic<bool> started{false};  // set when the thread has been started
  std::atomic<bool> stopped{false};  // set when the thread has left its loop
  std::thread thread;                // the service thread, once started
};

// Creates the BOOTP server socket, with broadcast allowed, bound to the
// service's port on all interfaces. On failure it alerts, posts a close
// request and returns kInvalidSocket.
SocketHandle CreateBootpSocket(OperatorAlerts& alerts, const char* serviceName,
                               uint16_t defaultPort);

// Starts the service thread on context; false when it cannot be started.
bool StartServiceThread(ServiceContext* context);

// Stops the service's socket receiving; the service thread then leaves its
// loop, drops the requests that wait for probes and closes the socket.
void CloseService(ServiceContext* context);

// Joins the service thread, if one was started, once it has left its loop
// (within waitMs of a close, the next echo's limit at most). False when it
// has not: it is left to run, and the caller ends the process without the
// destructors of the tables it still uses.
bool JoinServiceThread(ServiceContext* context, uint32_t waitMs);

// The thread's loop: receive what is queued, filter and handle each
// datagram, go on with the requests whose probes ended, and send the
// replies (service/reply_sender.h): together after the batch, or by a
// sender thread where the platform wants one. While probes run it waits
// for their answers too, each wait ending at the next deadline. Returns once
// the service is closed and any sender has ended.
void ServiceThread(ServiceContext* context);

// Reads one received datagram of at least the header's length, which came
// from origin, filters it and handles it, under the service lock. Returns
// the reply when one is ready in message.
std::optional<BuiltReply> FilterAndHandle(ServiceContext* context, DhcpMessage& message,
                                          const PacketOrigin& origin);
