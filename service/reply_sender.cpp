#include "service/reply_sender.h"

#include <algorithm>
#include <cstring>

#include "base/event_log.h"
#include "base/text.h"
#include "platform/error_text.h"
#include "service/host_facts.h"
#include "service/lease_journal.h"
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
OutgoingDatagram ReplyDatagram(HostFacts& host, const DhcpMessage& message,
                               int32_t replyLength, const PacketOrigin& origin) {
  const bool broadcast =
      RepliesByBroadcast(origin.address) || MessageType(message) == kMessageTypeNak;
  const uint32_t destination = broadcast ? 0xFFFFFFFFu : origin.address;
  const uint16_t port = KeptServicePort(host, "bootpc", 68);
  return OutgoingDatagram{&message, replyLength, destination, port,
                          broadcast ? &origin : nullptr, 0, 0};
}

void ReportShortSend(ServiceContext* context, const OutgoingDatagram& datagram) {
  if (datagram.sent >= datagram.length) return;
  SetLastSocketError(datagram.error);  // the text is of this reply's error
  LogMessage(1, *context->log, "sendto error %d: %s", datagram.error, LastErrorText());
}

}  // namespace

void SendReply(ServiceContext* context, const DhcpMessage& message,
               int32_t replyLength, const PacketOrigin& origin) {
  OutgoingDatagram datagram = ReplyDatagram(context->state->host, message, replyLength, origin);
  SocketSendBatch(context->socket, &datagram, 1);
  ReportShortSend(context, datagram);
}

void ReplyBatch::Add(const DhcpMessage& message, int32_t length,
                     const PacketOrigin& origin) {
  if (count_ == kMostReplies) Send();
  origins_[count_] = origin;
  datagrams_[count_] = ReplyDatagram(context_->state->host, message, length, origins_[count_]);
  ++count_;
}

void ReplyBatch::SendThrough(ReplySender& sender, bool waitForFile) {
  for (int i = 0; i < count_; ++i)
    sender.Send(*static_cast<const DhcpMessage*>(datagrams_[i].data), datagrams_[i].length,
                origins_[i], i == count_ - 1, waitForFile);
  count_ = 0;
}

void ReplyBatch::Send() {
  if (count_ == 0) return;
  SocketSendBatch(context_->socket, datagrams_, count_);
  for (int i = 0; i < count_; ++i) ReportShortSend(context_, datagrams_[i]);
  count_ = 0;
}

ReplySender::ReplySender(ServiceContext* context, ReplySend send)
    : context_(context), send_(send), batch_(context) {
  try {
    ring_.resize(kQueued);
    thread_ = std::thread(&ReplySender::Run, this);
  } catch (const std::exception&) {
    ring_.clear();  // replies are then sent by the caller's thread
    LogMessage(1, *context_->log,
               "Replies are sent from the service thread: their own thread could not be started");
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
                       const PacketOrigin& origin, bool last, bool waitForFile) {
  if (!thread_.joinable()) {
    if (waitForFile) context_->state->journal.Flush(*context_->log, *context_->alerts);
    (send_ != nullptr ? send_ : SendReply)(context_, message, length, origin);
    return;
  }
  ConditionHold hold(condition_);
  while (count_ == ring_.size()) condition_.Wait();
  Reply& reply = ring_[(first_ + count_) % ring_.size()];
  std::memcpy(&reply.message, &message,
              std::min(sizeof message, static_cast<size_t>(std::max(length, 0))));
  reply.length = length;
  reply.origin = origin;
  reply.waitsForFile = waitForFile;
  ++count_;
  // The thread waits only for an empty queue; it is woken once the last of
  // a batch is queued, or by a full queue, so that it takes them together.
  if (last || count_ == ring_.size()) condition_.WakeAll();
}

// The replies queued when the thread looks are taken together: one flush
// of the lease file covers the rows of all that wait for it, and while it
// waits the service thread goes on queueing the next.
bool ReplySender::AnyWaitsForFile(size_t first, size_t count) const {
  for (size_t i = 0; i < count; ++i)
    if (ring_[(first + i) % ring_.size()].waitsForFile) return true;
  return false;
}

void ReplySender::Run() {
  ConditionHold hold(condition_);
  for (;;) {
    while (count_ == 0 && !ending_) condition_.Wait();
    if (count_ == 0) return;
    const size_t taken = count_;
    condition_.Unlock();  // the slots stay ours until they are counted off
    // Once the service is closed what is left is dropped, not sent.
    if (!context_->closed && AnyWaitsForFile(first_, taken))
      context_->state->journal.Flush(*context_->log, *context_->alerts);
    for (size_t i = 0; i < taken && !context_->closed; ++i) {
      const Reply& reply = ring_[(first_ + i) % ring_.size()];
      if (send_ != nullptr)
        send_(context_, reply.message, reply.length, reply.origin);
      else
        batch_.Add(reply.message, reply.length, reply.origin);
    }
    batch_.Send();
    condition_.Lock();
    const bool full = count_ == ring_.size();  // the service thread may wait
    first_ = (first_ + taken) % ring_.size();
    count_ -= taken;
    if (full) condition_.WakeAll();
  }
}
