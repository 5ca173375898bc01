#include "service/reply_sender.h"

#include <algorithm>
#include <cstring>

#include "base/event_log.h"
#include "base/text.h"
#include "service/host_facts.h"
#include "service/service_loop.h"

namespace {

// Holds a thread condition's lock for a scope.
class ConditionHold {
 public:
  explicit ConditionHold(ThreadCondition& condition) : condition_(condition) {
    condition_.Lock();
  }
  ~ConditionHold() { condition_.Unlock(); }
  ConditionHold(const ConditionHold&) = delete;
  ConditionHold& operator=(const ConditionHold&) = delete;

 private:
  ThreadCondition& condition_;
};

bool RepliesByBroadcast(uint32_t source) {
  const uint32_t host = NetToHost(source);
  return host == 0xFFFFFFFFu || host == 0 || (host >> 24) == 127;
}

// The datagram of a reply: to the client port, back to the source or by
// broadcast on the arrival interface. A nak goes by broadcast from any
// source: it takes away the address that the client sent from.
OutgoingDatagram ReplyDatagram(const DhcpMessage& message, int32_t replyLength,
                               const PacketOrigin& origin) {
  const bool broadcast =
      RepliesByBroadcast(origin.address) || MessageType(message) == kMessageTypeNak;
  const uint32_t destination = broadcast ? 0xFFFFFFFFu : origin.address;
  const uint16_t port = KeptServicePort("bootpc", 68);
  return OutgoingDatagram{&message, replyLength, destination, port,
                          broadcast ? &origin : nullptr, 0, 0};
}

void ReportShortSend(ServiceContext* context, const OutgoingDatagram& datagram) {
  if (datagram.sent >= datagram.length) return;
  SetLastSocketError(datagram.error);  // the text is of this reply's error
  LogMessage(1, context->window, "sendto error %d: %s", datagram.error, LastErrorText());
}

}  // namespace

void SendReply(ServiceContext* context, const DhcpMessage& message,
               int32_t replyLength, const PacketOrigin& origin) {
  OutgoingDatagram datagram = ReplyDatagram(message, replyLength, origin);
  SocketSendBatch(context->socket, &datagram, 1);
  ReportShortSend(context, datagram);
}

void ReplyBatch::Add(const DhcpMessage& message, int32_t length,
                     const PacketOrigin& origin) {
  if (count_ == kMostBatched) Send();
  origins_[count_] = origin;
  datagrams_[count_] = ReplyDatagram(message, length, origins_[count_]);
  ++count_;
}

void ReplyBatch::Send() {
  if (count_ == 0) return;
  SocketSendBatch(context_->socket, datagrams_, count_);
  for (int i = 0; i < count_; ++i) ReportShortSend(context_, datagrams_[i]);
  count_ = 0;
}

ReplySender::ReplySender(ServiceContext* context, ReplySend send)
    : context_(context), send_(send) {
  try {
    ring_.resize(kQueued);
    thread_ = std::thread(&ReplySender::Run, this);
  } catch (const std::exception&) {
    ring_.clear();  // replies are then sent by the caller's thread
  }
}

ReplySender::~ReplySender() {
  if (!thread_.joinable()) return;
  {
    ConditionHold hold(condition_);
    ending_ = true;
    condition_.WakeAll();
  }
  thread_.join();
}

void ReplySender::Send(const DhcpMessage& message, int32_t length,
                       const PacketOrigin& origin) {
  if (!thread_.joinable()) {
    send_(context_, message, length, origin);
    return;
  }
  ConditionHold hold(condition_);
  while (count_ == ring_.size()) condition_.Wait();
  Reply& reply = ring_[(first_ + count_) % ring_.size()];
  std::memcpy(&reply.message, &message,
              std::min(sizeof message, static_cast<size_t>(std::max(length, 0))));
  reply.length = length;
  reply.origin = origin;
  ++count_;
  condition_.WakeAll();
}

void ReplySender::Run() {
  ConditionHold hold(condition_);
  for (;;) {
    while (count_ == 0 && !ending_) condition_.Wait();
    if (count_ == 0) return;
    const Reply& reply = ring_[first_];
    condition_.Unlock();  // the slot stays ours until it is counted off
    // Once the service is closed what is left is dropped, not sent.
    if (!context_->closed) send_(context_, reply.message, reply.length, reply.origin);
    condition_.Lock();
    first_ = (first_ + 1) % ring_.size();
    --count_;
    condition_.WakeAll();
  }
}
