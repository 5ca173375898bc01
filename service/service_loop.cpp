#include "service/service_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dhcp_message.h"
#include "base/dhcp_request.h"
#include "base/event_log.h"
#include "base/look_round.h"
#include "base/text.h"
#include "config/interface_choice.h"
#include "config/proxy_mode.h"
#include "config/settings.h"
#include "leases/allocation.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/transfer_sockets.h"
#include "service/host_facts.h"
#include "service/lease_journal.h"
#include "service/proxy_dhcp.h"
#include "service/reply_sender.h"
#include "service/request_handling.h"
#include "service/service_lock.h"

namespace {

// No setting names a bind address: the socket listens on all interfaces.
const char kBindAddressText[16] = "";

// Room for the requests of a room of machines powered on at once, and for
// the bursts of a busy link while a request is handled: about 3,000
// requests (Linux caps it at net.core.rmem_max).
constexpr int kReceiveBufferBytes = 1 << 20;

SocketHandle FailSocket(OperatorAlerts& alerts, SocketHandle socket, const char* text) {
  ShowAlert(alerts, "%s", kAlertCaption, kAlertError, text);
  alerts.PostClose();
  if (socket != kInvalidSocket) SocketClose(socket);
  return kInvalidSocket;
}

// The host name as a server name in a request must spell it: the part
// before the first dot, at most 63 characters.
bool NamesThisHost(HostFacts& host, const char* serverName) {
  char name[128];
  if (!KeptHostName(host, name, sizeof name)) CopyText(name, sizeof name, "QuarvinDchpServer");
  if (char* dot = std::strchr(name, '.')) *dot = '\0';
  name[63] = '\0';
  return std::strcmp(serverName, name) == 0;
}

// FilterAndHandle for a caller that holds the service lock, with the
// message's record read.
std::optional<BuiltReply> FilterAndHandleHeld(ServiceContext* context, DhcpMessage& message,
                                              const DhcpRequest& request,
                                              const PacketOrigin& origin) {
  LogSink& log = *context->log;
  if (InProxyMode(context->state->settings.record)) {
    int32_t length = 0;
    if (!AnswerAsProxy(message, request, &length, log, *context->state,
                       origin.interfaceIndex, ProxyPort::kBootp, 0))
      return std::nullopt;
    return BuiltReply{length, kMessageTypeOffer};
  }
  // Without a pool only clients with a fixed address are served; the others
  // are dropped without a word, however many of them ask.
  CoreSettings& settings = context->state->settings;
  if (settings.record.poolSize == 0 && !LookupStaticAddress(settings, message))
    return std::nullopt;
  message.sname[sizeof message.sname - 1] = '\0';
  message.file[sizeof message.file - 1] = '\0';
  if (message.sname[0] != '\0' && !NamesThisHost(context->state->host, message.sname)) {
    char shown[EscapedTextSize(sizeof message.sname - 1)];
    CopyEscapedText(shown, sizeof shown, message.sname);
    LogMessage(2, log, "Packet addressed to %s", shown);
    return std::nullopt;
  }
  if (message.op != 1) {
    LogMessage(2, log, "%d Request %d not processed",
               static_cast<int>(CurrentThreadId()), message.op);
    return std::nullopt;
  }
  return HandleRequest(message, request, log, *context->news, *context->state, origin);
}

}  // namespace

std::optional<BuiltReply> FilterAndHandle(ServiceContext* context, DhcpMessage& message,
                                          const PacketOrigin& origin) {
  const DhcpRequest request = ReadRequest(message);
  ServiceLockHold hold;
  return FilterAndHandleHeld(context, message, request, origin);
}

SocketHandle CreateBootpSocket(OperatorAlerts& alerts, const char* serviceName,
                               uint16_t defaultPort) {
  const SocketHandle socket = UdpSocketOpen();
  if (socket == kInvalidSocket)
    return FailSocket(alerts, socket, "Error : Can't create BootP socket");
  const uint16_t port = ServicePort(serviceName, defaultPort);
  if (!SocketEnableBroadcast(socket))
    return FailSocket(alerts, socket,
                      "Error: Can't set broadcast option.\n"
                      "Please suppress DHCP server in the global settings");
  SocketEnablePacketInfo(socket);  // without it, replies follow the routes
  SocketSetReceiveBuffer(socket, kReceiveBufferBytes);
  if (!SocketBind(socket, 0, port)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Error Can't bind the BOOTP port to address %s!\n"
                  "Either you do not have necessary privilege\n"
                  "or a BOOTP daemon is already started\n"
                  "or IP configuration has changed\n\n"
                  "bind returns error %d, GetLastError %d",
                  kBindAddressText, -1, LastSocketError());
    return FailSocket(alerts, socket, text);
  }
  return socket;
}

namespace {

// The most datagrams handled as one batch: enough that a storm of
// requests costs a receive and a send for dozens of them, and that the
// flush of the lease file, a batch's one wait for the disk, is shared by
// many acknowledgements. Where one receive takes fewer (kMostBatched), the
// batch takes what is queued by several.
constexpr int kBatchSize = 256;

// Once a batch has taken longer than this (a slow disk, a long batch),
// what is ready goes out before the next request, so that no reply waits
// for the whole batch.
constexpr uint32_t kBatchHoldMs = 10;

// An acknowledgement, and the reply to a BOOTP request (type 0, whose
// reply carries the offer's option 53 but is a lease all the same), tell a
// client of a lease it may count on: it leaves only once the lease file
// holds the rows of its batch. An offer or a nak promises nothing that a
// lost row would take back, so it need not wait for the disk.
bool WaitsForLeaseFile(uint8_t requestType, const BuiltReply& reply) {
  return requestType == kMessageTypeBootp || reply.type == kMessageTypeAck;
}

// A datagram that holds no request costs its log line and nothing more: a
// pause for each would let any host on the link keep the server from
// answering. Only a socket that fails is worth a pause.
bool AnswerDatagram(ServiceContext* context, const ReceivedDatagram& slot,
                    DhcpMessage& message, int32_t* replyLength, bool* waitsForFile) {
  ServiceLockHold hold;  // the interfaces served follow the pool in force
  if (!InterfaceServed(slot.origin.interfaceIndex, *context->log, context->state->settings))
    return false;
  if (slot.tooLong) {
    LogMessage(1, *context->log, "Recv error %d", kErrorMessageTooLong);
    return false;
  }
  // Past what arrived the record is clear, as if cleared before the receive.
  std::memset(reinterpret_cast<char*>(&message) + slot.length, 0,
              sizeof message - static_cast<size_t>(slot.length));
  if (slot.length < kHeaderSize) {
    LogMessage(5, *context->log, "Message truncated (length was %d)", slot.length);
    return false;
  }
  const DhcpRequest request = ReadRequest(message);
  const std::optional<BuiltReply> reply = FilterAndHandleHeld(context, message, request, slot.origin);
  if (!reply) return false;
  *replyLength = reply->length;
  *waitsForFile = WaitsForLeaseFile(request.type, *reply);
  if (LogLevelShown(*context->log, 15))
    LogMessage(15, *context->log, "Thread 0x%X: send %d bytes", CurrentThreadId(),
               *replyLength);
  return true;
}

// Fills up to count slots with what is queued, in as many receives as that
// takes; what SocketReceiveQueued returns when the first finds nothing.
int TakeQueued(SocketHandle socket, ReceivedDatagram* slots, int count) {
  int taken = 0;
  while (taken < count) {
    const int asked = std::min(count - taken, kMostBatched);
    const int got = SocketReceiveQueued(socket, slots + taken, asked);
    if (got <= 0) return taken > 0 ? taken : got;
    taken += got;
    if (got < asked) break;  // the queue is empty
  }
  return taken;
}

// While probes run, the loop waits for a request or an answer to them, at
// most until the next echo's deadline. True when the
// service's socket is readable (or the wait failed, which its receive then
// tells).
bool AwaitRequestOrProbe(ServiceContext* context) {
  const ProbeDesk& probes = context->state->probes;
  const SocketHandle sockets[2] = {context->socket, probes.socket()};
  bool readable[2] = {false, false};
  const int count = sockets[1] == kInvalidSocket ? 1 : 2;
  const uint32_t due = probes.MsUntilDue();
  const int ready =
      SocketsWaitReadable(sockets, count, due == EchoProbes::kNeverDue ? kWaitForever : due,
                          readable);
  return ready < 0 || readable[0];
}

// Takes the datagrams already queued; only when none is are the held log
// lines written out and does the loop wait. Returns what
// SocketReceiveBatch returns, or 0 when probes are due first.
int ReceiveNextBatch(ServiceContext* context, ReceivedDatagram* slots, uint32_t* flushed) {
  int received = TakeQueued(context->socket, slots, kBatchSize);
  if (received != 0) return received;
  context->log->FlushLog();
  if (!context->state->probes.Idle() && !AwaitRequestOrProbe(context)) {
    *flushed = TickCount();
    return 0;
  }
  received = SocketReceiveBatch(context->socket, slots, kBatchSize);
  *flushed = TickCount();
  if (received > 0)
    received += std::max(TakeQueued(context->socket, slots + received, kBatchSize - received), 0);
  return received;
}

// The replies of what was handled since the last delivery. Without a
// sender thread all are sent at once, after the lease file has taken the
// changes. With one, the changes are staged and the sender flushes them
// before it sends the acknowledgements; the others leave at once from this
// thread, or, where the platform sends from the sender's thread, through it
// without waiting for the flush.
struct Deliveries {
  explicit Deliveries(ServiceContext* context) : context(context), replies(context),
                                                 acknowledgements(context) {}
  ServiceContext* context;
  std::optional<ReplySender> sender;
  ReplyBatch replies;
  ReplyBatch acknowledgements;  // with a sender only

  void Add(const DhcpMessage& reply, int32_t length, const PacketOrigin& origin,
           bool waitsForFile) {
    (sender && waitsForFile ? acknowledgements : replies).Add(reply, length, origin);
  }

  void Deliver() {
    if (!sender) {
      context->state->journal.Commit(*context->log, *context->alerts);
      replies.Send();
      return;
    }
    context->state->journal.Stage();
    if (kRepliesFromOwnThread)
      replies.SendThrough(*sender, false);
    else
      replies.Send();
    acknowledgements.SendThrough(*sender, true);
  }
};

// The parked requests whose probes ended are allocated again, and those
// answered go out with the batch; answered keeps their records, which the
// replies are sent from, until then.
void ResumeParked(ServiceContext* context, Deliveries& deliveries,
                  std::vector<std::unique_ptr<ParkedRequest>>& answered) {
  ServiceState& state = *context->state;
  if (state.probes.Idle()) return;
  ServiceLockHold hold;
  LogSink& log = *context->log;
  for (std::unique_ptr<ParkedRequest>& parked : state.probes.Advance(log, state.host)) {
    const std::optional<BuiltReply> reply = ResumeRequest(parked, log, *context->news, state);
    if (!reply) continue;
    deliveries.Add(parked->message, reply->length, parked->origin,
                   WaitsForLeaseFile(parked->request.type, *reply));
    answered.push_back(std::move(parked));
  }
}

// Each batch of datagrams is handled in order; its replies go out together
// after it (or, where a sender thread pays, as they are ready), each
// acknowledgement only once the lease file holds the changes it tells of.
// The requests whose probes ended since are answered with it. Log lines
// are held while more datagrams wait, for kBatchHoldMs at most, and
// written before the loop waits again. A request still parked at the end
// is dropped without a reply.
void ServeUntilClosed(ServiceContext* context) {
  std::vector<DhcpMessage> messages(kBatchSize);
  ReceivedDatagram slots[kBatchSize];
  Deliveries deliveries(context);
  // Where acknowledgements wait for the lease file, a thread of their own
  // waits for it, and the service goes on with the next requests meanwhile.
  if (kRepliesFromOwnThread || context->state->journal.Kept())
    deliveries.sender.emplace(context);
  std::vector<std::unique_ptr<ParkedRequest>> resumed;
  uint32_t flushed = TickCount();
  for (;;) {
    for (int i = 0; i < kBatchSize; ++i)
      slots[i] = {&messages[i], kMessageSize, 0, false, {0, 0, 0, 0}};
    const int received = ReceiveNextBatch(context, slots, &flushed);
    if (received == 0 && context->closed) break;
    if (received < 0) {
      const int error = LastSocketError();
      if (context->closed) break;
      if (error == kErrorConnReset) continue;
      LogMessage(1, *context->log, "Recv error %d", error);
      context->log->FlushLog();
      SleepMs(500);
      continue;
    }
    BeginLookRound();
    uint32_t now = TickCount();
    uint32_t held = now;
    for (int i = 0; i < received; ++i) {
      if (i > 0) now = TickCount();
      if (now - held > kBatchHoldMs) {
        deliveries.Deliver();
        context->log->FlushLog();
        held = flushed = now;
      }
      int32_t replyLength = 0;
      bool waitsForFile = false;
      if (AnswerDatagram(context, slots[i], messages[i], &replyLength, &waitsForFile))
        deliveries.Add(messages[i], replyLength, slots[i].origin, waitsForFile);
    }
    ResumeParked(context, deliveries, resumed);
    deliveries.Deliver();
    resumed.clear();
    if (now - flushed > kBatchHoldMs) {
      context->log->FlushLog();
      flushed = now;
    }
  }
  context->state->probes.DropAll();
}

}  // namespace

void ServiceThread(ServiceContext* context) {
  ServeUntilClosed(context);  // its reply sender has ended too
  SocketClose(context->socket);
  context->stopped = true;
}

bool StartServiceThread(ServiceContext* context) {
  try {
    context->thread = std::thread(ServiceThread, context);
  } catch (const std::exception&) {
    return false;
  }
  context->started = true;
  return true;
}

bool JoinServiceThread(ServiceContext* context, uint32_t waitMs) {
  if (!context->thread.joinable()) return true;
  const uint32_t start = TickCount();
  while (!context->stopped && TickCount() - start < waitMs) SleepMs(5);
  if (!context->stopped) {
    context->thread.detach();  // the caller ends the process under it
    return false;
  }
  context->thread.join();
  return true;
}

void CloseService(ServiceContext* context) {
  context->closed = true;
  SocketStopReceiving(context->socket);  // the service thread closes it
}
