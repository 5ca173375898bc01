// Sends the service's replies from a thread of its own, in the order they
// were handed over, so that the service thread takes the next request while
// a reply is on its way. Where the system makes every socket call a round
// trip to another process (Wine's server), sending costs about as much as
// receiving, and the two then overlap.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "base/dhcp_message.h"
#include "platform/sockets.h"
#include "platform/threads.h"

struct ServiceContext;

// Whether the service's replies are best sent by a thread of their own.
// Where every socket call is a round trip to another process (Wine's
// server), the send then overlaps the next receive; where the replies of a
// batch leave in one system call (Linux), a hand-over to another thread
// would cost more than the send itself.
#ifdef _WIN32
constexpr bool kRepliesFromOwnThread = true;
#else
constexpr bool kRepliesFromOwnThread = false;
#endif

// Sends one reply to where its request came from: back to the source, or
// to 255.255.255.255 on the arrival interface when the source cannot be
// answered directly (no address yet, or a loopback one) and for a nak.
void SendReply(ServiceContext* context, const DhcpMessage& message,
               int32_t replyLength, const PacketOrigin& origin);

class ReplySender;

// The replies of a batch of requests, sent together once the batch is
// handled: on Linux one system call for all of them. Each is sent from the
// record its request was handled in, which must stay put until Send.
class ReplyBatch {
 public:
  explicit ReplyBatch(ServiceContext* context) : context_(context) {}
  ReplyBatch(const ReplyBatch&) = delete;
  ReplyBatch& operator=(const ReplyBatch&) = delete;

  // Adds the first length bytes of message as the reply to a request from
  // origin; a full batch is sent first.
  void Add(const DhcpMessage& message, int32_t length, const PacketOrigin& origin);
  // Sends what was added, in its order, logs each reply that did not go
  // out whole, and starts an empty batch.
  void Send();
  // Queues what was added, in its order, for the sender's thread, and
  // starts an empty batch. waitForFile: they leave only once the lease file
  // holds the changes staged before them.
  void SendThrough(ReplySender& sender, bool waitForFile);

 private:
  ServiceContext* context_;
  // As many as a batch of requests holds, so that they wait for one flush
  // of the lease file and leave together.
  static constexpr int kMostReplies = 256;
  PacketOrigin origins_[kMostReplies];  // where each reply's "via" points
  OutgoingDatagram datagrams_[kMostReplies];
  int count_ = 0;
};

using ReplySend = void (*)(ServiceContext* context, const DhcpMessage& message,
                           int32_t replyLength, const PacketOrigin& origin);

class ReplySender {
 public:
  // send, when given, sends each reply (a test's stand-in); without it
  // the replies taken together leave in one batch send.
  explicit ReplySender(ServiceContext* context, ReplySend send = nullptr);
  // Sends what is still queued, unless the service was closed, and ends
  // the thread.
  ~ReplySender();
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Queues the first length bytes of message as the reply to a request
  // from origin; waits while the queue is full. Sends at once when the
  // thread could not be started (which the start of the sender logs), after
  // a flush of the lease file when the reply waits for it.
  // last false: more of the same batch follow at once, and the thread
  // waits for them. waitForFile: the reply leaves only once the lease file
  // holds the changes staged before it was queued.
  void Send(const DhcpMessage& message, int32_t length, const PacketOrigin& origin,
            bool last = true, bool waitForFile = true);

 private:
  struct Reply {
    DhcpMessage message;
    int32_t length;
    PacketOrigin origin;
    bool waitsForFile;
  };
  static constexpr size_t kQueued = 512;  // two batches of requests

  void Run();
  bool AnyWaitsForFile(size_t first, size_t count) const;

  ServiceContext* context_;
  ReplySend send_;
  ReplyBatch batch_;  // the thread's own: what it took, sent together
  std::vector<Reply> ring_;
  size_t first_ = 0;  // the oldest queued reply
  size_t count_ = 0;
  bool ending_ = false;
  // Guards the queue; woken when a reply is queued or taken, and at the end.
  ThreadCondition condition_;
  std::thread thread_;
};
