#include "service/pxe_boot_server.h"

#include <cstring>

#include "base/dhcp_message.h"
#include "base/dhcp_request.h"
#include "base/event_log.h"
#include "config/interface_choice.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "service/proxy_dhcp.h"
#include "service/service_lock.h"
#include "service/service_loop.h"

PxeBootServer::~PxeBootServer() {
  if (socket_ == kInvalidSocket) return;
  closed_ = true;
  SocketStopReceiving(socket_);
  if (thread_.joinable())
    thread_.join();  // the thread closes the socket as it leaves
  else
    SocketClose(socket_);
}

bool PxeBootServer::Open(uint16_t port) {
  socket_ = UdpSocketOpen();
  if (socket_ == kInvalidSocket) return false;
  // A client with no address yet is answered by broadcast.
  SocketEnableBroadcast(socket_);
  // The arrival interface and the address the request was sent to, which
  // the answer names as the server.
  SocketEnablePacketInfo(socket_);
  if (SocketBind(socket_, 0, port)) return true;
  const int error = LastSocketError();
  SocketClose(socket_);
  socket_ = kInvalidSocket;
  SetLastSocketError(error);
  return false;
}

bool PxeBootServer::Start() {
  try {
    thread_ = std::thread(&PxeBootServer::Run, this);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool PxeBootServer::Answer(void* record, int length, const PacketOrigin& origin,
                           int32_t* replyLength) {
  LogSink& log = *service_.log;
  ServiceLockHold hold;
  if (!InterfaceServed(origin.interfaceIndex, log, service_.state->settings)) return false;
  if (length < kHeaderSize) {
    LogMessage(5, log, "Message truncated (length was %d)", length);
    return false;
  }
  DhcpMessage& message = *static_cast<DhcpMessage*>(record);
  return AnswerAsProxy(message, ReadRequest(message), replyLength, log, *service_.state,
                       origin.interfaceIndex, ProxyPort::kBootServer, origin.destination);
}

// A client that sent from no address yet hears it by broadcast on the
// interface its request came by.
void PxeBootServer::SendBack(const void* reply, int32_t length, const PacketOrigin& origin) {
  const bool broadcast = origin.address == 0;
  const int sent = SocketSendTo(socket_, reply, length, broadcast ? 0xFFFFFFFFu : origin.address,
                                origin.port, broadcast ? &origin : nullptr);
  if (sent < length)
    LogMessage(1, *service_.log, "sendto error %d: %s", LastSocketError(), LastErrorText());
}

void PxeBootServer::Run() {
  DhcpMessage message;
  while (!closed_) {
    PacketOrigin origin = {};
    std::memset(&message, 0, sizeof message);  // past what arrives, as if cleared
    const int length = SocketReceive(socket_, &message, sizeof message, &origin);
    if (length < 0) {
      const int error = LastSocketError();
      if (closed_) break;
      if (error == kErrorConnReset) continue;  // an earlier answer's port unreachable
      LogMessage(1, *service_.log, "Recv error %d", error);
      service_.log->FlushLog();
      if (error != kErrorMessageTooLong) SleepMs(500);
      continue;
    }
    int32_t replyLength = 0;
    if (Answer(&message, length, origin, &replyLength)) SendBack(&message, replyLength, origin);
    service_.log->FlushLog();
  }
  SocketClose(socket_);
}
