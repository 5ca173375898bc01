#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/operator_window.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "service/reply_sender.h"
#include "service/service_loop.h"

namespace {

// What the sender's thread was given to send, and a gate that can hold it
// inside its first send.
struct Sent {
  uint32_t xid;
  int32_t length;
  uint32_t address;
  uint32_t thread;
};
std::mutex SentMutex;
std::condition_variable SentChanged;
std::vector<Sent> SentReplies;
bool GateClosed = false;

void RecordSend(ServiceContext*, const DhcpMessage& message, int32_t length,
                const PacketOrigin& origin) {
  std::unique_lock<std::mutex> hold(SentMutex);
  SentReplies.push_back({message.xid, length, origin.address, CurrentThreadId()});
  SentChanged.notify_all();
  SentChanged.wait(hold, [] { return !GateClosed; });
}

class ReplySenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.ReportTo(window);
    context.state = &state;
    SentReplies.clear();
    GateClosed = false;
  }

  static void Queue(ReplySender& sender, uint32_t xid) {
    DhcpMessage message;
    std::memset(&message, 0, sizeof message);
    message.xid = xid;
    const PacketOrigin origin = {xid * 3, 68, 1, 0};
    sender.Send(message, static_cast<int32_t>(240 + xid % 60), origin);
  }

  NullOperatorWindow window;
  ServiceState state;  // its lease file, which replies wait for, is not kept
  ServiceContext context;
};

// The sender is held in its first send while far more replies than the
// queue holds are handed over: the one who hands them over must wait, and
// none may be lost or overtaken.
TEST_F(ReplySenderTest, SendsEveryReplyInOrderFromItsOwnThread) {
  {
    ReplySender sender(&context, RecordSend);
    GateClosed = true;
    std::thread service([&] {
      for (uint32_t xid = 1; xid <= 500; ++xid) Queue(sender, xid);
    });
    {
      std::unique_lock<std::mutex> hold(SentMutex);
      SentChanged.wait(hold, [] { return !SentReplies.empty(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> hold(SentMutex);
      GateClosed = false;
    }
    SentChanged.notify_all();
    service.join();
  }  // the end waits for what is queued
  ASSERT_EQ(SentReplies.size(), 500u);
  for (uint32_t xid = 1; xid <= 500; ++xid) {
    const Sent& sent = SentReplies[xid - 1];
    ASSERT_EQ(sent.xid, xid);
    EXPECT_EQ(sent.length, static_cast<int32_t>(240 + xid % 60));
    EXPECT_EQ(sent.address, xid * 3);
    EXPECT_NE(sent.thread, CurrentThreadId());
  }
}

TEST_F(ReplySenderTest, WhatIsQueuedWhenTheServiceClosesIsDropped) {
  {
    ReplySender sender(&context, RecordSend);
    GateClosed = true;
    Queue(sender, 1);
    {
      std::unique_lock<std::mutex> hold(SentMutex);
      SentChanged.wait(hold, [] { return !SentReplies.empty(); });
    }
    for (uint32_t xid = 2; xid <= 10; ++xid) Queue(sender, xid);
    context.closed = true;
    {
      std::lock_guard<std::mutex> hold(SentMutex);
      GateClosed = false;
    }
    SentChanged.notify_all();
  }
  ASSERT_EQ(SentReplies.size(), 1u);
  EXPECT_EQ(SentReplies[0].xid, 1u);
}

}  // namespace
