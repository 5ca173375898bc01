#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/form_fields.h"
#include "config/interface_choice.h"
#include "config/settings.h"
#include "core/settings_save.h"
#include "leases/address_probe.h"
#include "leases/allocation.h"
#include "leases/lease_table.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "service/reply_sender.h"
#include "service/service_loop.h"
#include "tests/packets.h"
#include "tests/recording_window.h"
#include "tests/service_fixture.h"

#if defined(__linux__)
#include "tests/namespace_support.h"
#endif

namespace {

// A socket that fails every receive (here none at all) is reported, and the
// thread pauses before it tries again: a line every half second, not a
// flood. A datagram that fails alone costs no pause (the network suite).
TEST(ServiceThread, PausesAfterEachFailureOfItsSocket) {
  ASSERT_TRUE(SocketsStart());
  RecordingWindow window;
  ServiceState state;
  ServiceContext context;
  context.socket = kInvalidSocket;
  context.ReportTo(window);
  context.state = &state;
  std::thread service(ServiceThread, &context);
  SleepMs(1200);
  CloseService(&context);
  service.join();
  SocketsStop();
  EXPECT_TRUE(context.stopped);
  EXPECT_GE(window.lines.size(), 2u);
  EXPECT_LE(window.lines.size(), 4u) << "three failures in 1.2 s at one each 500 ms";
  for (const std::string& line : window.lines)
    EXPECT_EQ(line.rfind("Recv error ", 0), 0u) << line;
}

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

class RequestStormTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    UseTestHost(state.host);
  }
};

// The dialog thread saves the form again and again, between two pool
// sizes, while the service thread handles a stream of discovers: every
// offer comes from the pool, and the table stays within its size. Built
// with ThreadSanitizer (scripts/build tsan), this is where a save and a
// request would be caught touching the same state without the lock.
TEST_F(RequestStormTest, SavesWhileRequestsAreHandled) {
  Load(AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=200\n" +
       AddressLine("Mask", "255.255.0.0"));
  RecordingWindow serviceWindow;  // the service thread's lines, apart
  ServiceContext context;
  context.ReportTo(serviceWindow);
  context.state = &state;
  // The two threads meet for sure: the requests go on until the dialog has
  // saved a few times (a save writes and flushes the ini file, which may
  // take longer than thousands of requests), and the saves until the
  // requests are done.
  std::atomic<int> saves{0};
  std::atomic<bool> done{false};
  std::vector<uint32_t> offered;
  std::thread service([&] {
    for (int i = 0; i < 3000 || saves < 4; ++i) {
      DhcpMessage message =
          Request(1, {2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)})
              .Build();
      if (FilterAndHandle(&context, message, {})) offered.push_back(message.yiaddr);
    }
    done = true;
  });
  while (!done) {
    window.form.poolStart = "10.3.0.10";
    window.form.mask = "255.255.0.0";
    window.form.poolSize = saves % 2 == 0 ? "100" : "200";
    EXPECT_EQ(SaveCommand(window, state, window.form), 0);
    ++saves;
  }
  service.join();
  EXPECT_GE(saves, 2) << "the saves did not meet the requests";
  ASSERT_FALSE(offered.empty());
  const uint32_t first = NetToHost(ParseAddress("10.3.0.10"));
  for (const uint32_t address : offered) {
    const uint32_t host = NetToHost(address);
    ASSERT_TRUE(host >= first && host < first + 200) << FormatAddress(address).text;
  }
  EXPECT_LE(state.leases.leaseCount(), state.leases.capacity);
  EXPECT_LE(state.leases.capacity, 200);
}

#if defined(__linux__)

// A server namespace with link 1 (10.77.1.1) to client 1 (10.77.1.2) and
// link 2 (10.77.2.1) to client 2 (10.77.2.2), no default route; the server
// socket as the service makes it, a socket on port 68 for each client.
class BatchLinksTest : public ServiceTest {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ServiceTest::SetUp();
    Load(AddressLine("IP_Pool", "10.77.1.100") + "PoolSize=20\n" +
         AddressLine("Mask", "255.255.0.0"));
    ASSERT_TRUE(Build());
  }

  void TearDown() override {
    if (service_.joinable()) StopServing();
    for (SocketHandle socket : {server_, clients_[1], clients_[2]})
      if (socket != kInvalidSocket) SocketClose(socket);
    ServiceTest::TearDown();
  }

  ::testing::AssertionResult Build() {
    ::testing::AssertionResult made =
        namespaces_.AddLinkedClients(&serverName_, clientNames_, 2);
    if (!made) return made;
    {
      InsideNamespace inside(serverName_);
      server_ = CreateBootpSocket(window, "bootps", 67);
    }
    for (int link = 1; link <= 2; ++link) {
      InsideNamespace inside(clientNames_[link]);
      clients_[link] = UdpSocketOpen();
      if (clients_[link] == kInvalidSocket || !SocketBind(clients_[link], 0, 68))
        return ::testing::AssertionFailure() << "no socket for client " << link;
    }
    if (server_ == kInvalidSocket) return ::testing::AssertionFailure() << "no server socket";
    return ::testing::AssertionSuccess();
  }

  // Sends from a client to the server's address on its link.
  void Send(int link, const void* data, int length) {
    const std::string address = "10.77." + std::to_string(link) + ".1";
    ASSERT_EQ(SocketSendTo(clients_[link], data, length, ParseAddress(address.c_str()), 67,
                           nullptr),
              length);
  }

  static DhcpMessage Discover(uint32_t xid) {
    DhcpMessage message = Request(1, {2, 0, 0, 0, 0, static_cast<uint8_t>(xid)}).Build();
    message.xid = xid;
    return message;
  }

  // What reaches a client until it has been quiet for a while.
  std::vector<DhcpMessage> RepliesOn(int link, uint32_t quietMs = 300, uint32_t firstMs = 5000) {
    std::vector<DhcpMessage> replies;
    uint32_t wait = firstMs;
    while (SocketWaitReadable(clients_[link], wait) == 1) {
      DhcpMessage reply;
      std::memset(&reply, 0, sizeof reply);
      if (SocketReceive(clients_[link], &reply, sizeof reply, nullptr) < 0) break;
      replies.push_back(reply);
      wait = quietMs;
    }
    return replies;
  }
  std::vector<uint32_t> XidsOn(int link, uint32_t quietMs = 300, uint32_t firstMs = 5000) {
    std::vector<uint32_t> xids;
    for (const DhcpMessage& reply : RepliesOn(link, quietMs, firstMs)) xids.push_back(reply.xid);
    return xids;
  }

  // Waits until all that was sent waits in the server's queue.
  void WaitUntilQueued() {
    ASSERT_EQ(SocketWaitReadable(server_, 5000), 1);
    SleepMs(100);
  }
  // Runs the service thread on the server's socket until StopServing, in
  // the server's namespace, where the host's interfaces are listed; its
  // probes are real, on the real clock.
  void Serve() {
    state.probes.UseSink(nullptr);
    state.probes.clock = TickCount;
    context_.socket = server_;
    context_.ReportTo(window);
    context_.state = &state;
    InsideNamespace inside(serverName_);
    service_ = std::thread(ServiceThread, &context_);
  }
  void StopServing() {
    CloseService(&context_);
    server_ = kInvalidSocket;  // the service thread closes it
    service_.join();
  }

  TestNamespaces namespaces_;
  ServiceContext context_;
  std::thread service_;
  std::string serverName_, clientNames_[3];
  SocketHandle server_ = kInvalidSocket;
  SocketHandle clients_[3] = {kInvalidSocket, kInvalidSocket, kInvalidSocket};
};

// Requests queued from two links, with a datagram too long for the record
// among them, are taken in one batch: the long one is dropped with its
// line, each of the others is answered to the client that asked, in the
// order each link brought them (the two links' datagrams may interleave
// either way).
TEST_F(BatchLinksTest, ABatchIsAnsweredRequestByRequestAndTheTooLongDropped) {
  const DhcpMessage first = Discover(1), second = Discover(2), third = Discover(3);
  const std::vector<char> tooLong(kMessageSize + 40, 1);
  Send(1, &first, kMessageSize);
  Send(2, &second, kMessageSize);
  Send(1, tooLong.data(), static_cast<int>(tooLong.size()));
  Send(2, &third, kMessageSize);
  WaitUntilQueued();
  const int flushes = RecordedLogFlushes;
  Serve();
  const std::vector<uint32_t> one = XidsOn(1), two = XidsOn(2);
  StopServing();
  EXPECT_EQ(one, std::vector<uint32_t>({1}));
  EXPECT_EQ(two, std::vector<uint32_t>({2, 3}));
  EXPECT_EQ(RecordedLogFlushes - flushes, 1) << "the four came in one batch";
  // Each step named by what it was: "Rcvd N" for the discover of xid N
  // (the last byte of its hardware address), or the drop's line.
  std::vector<std::string> steps;
  for (const std::string& line : window.lines) {
    if (line.rfind("Rcvd ", 0) == 0)
      steps.push_back("Rcvd " + std::to_string(std::stoi(line.substr(line.size() - 2), nullptr, 16)));
    else if (line.rfind("Recv error ", 0) == 0)
      steps.push_back(line);
  }
  const std::string dropped = "Recv error " + std::to_string(kErrorMessageTooLong);
  const auto at = [&](const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) - steps.begin();
  };
  ASSERT_EQ(steps.size(), 4u);
  const std::string each[] = {"Rcvd 1", "Rcvd 2", "Rcvd 3", dropped};
  for (const std::string& step : each) EXPECT_LT(at(step), 4) << step;
  EXPECT_LT(at("Rcvd 1"), at(dropped)) << "link 1 in its order";
  EXPECT_LT(at("Rcvd 2"), at("Rcvd 3")) << "link 2 in its order";
}

// An empty datagram (any host can send one) is a datagram like another,
// not the end of a batch nor a failing socket: what comes after it in the
// same batch is answered at once, without "Recv error" and its pause, and
// so is what comes after one that begins a batch.
TEST_F(BatchLinksTest, AnEmptyDatagramNeitherEndsABatchNorPauses) {
  const DhcpMessage first = Discover(1), second = Discover(2), third = Discover(3);
  Send(1, &first, kMessageSize);
  Send(1, "", 0);
  Send(1, &second, kMessageSize);
  WaitUntilQueued();
  Serve();
  const std::vector<uint32_t> before = XidsOn(1);
  Send(1, "", 0);  // the service waits: this one begins a batch
  Send(1, &third, kMessageSize);
  const std::vector<uint32_t> after = XidsOn(1, 300, 400);  // no pause of 500 ms
  StopServing();
  EXPECT_EQ(before, std::vector<uint32_t>({1, 2}));
  EXPECT_EQ(after, std::vector<uint32_t>({3}));
  for (const std::string& line : window.lines)
    EXPECT_EQ(line.rfind("Recv error", 0), std::string::npos) << line;
  EXPECT_EQ(std::count(window.lines.begin(), window.lines.end(),
                       "Message truncated (length was 0)"),
            2);
}

// With Interfaces naming link 1, what arrives by link 2 is dropped before
// anything else looks at it (a datagram too long for the record too), with
// the line that names its interface; link 1 is answered.
TEST_F(BatchLinksTest, WhatArrivesByALinkNotChosenIsDropped) {
  sandbox.WriteIni(sandbox.ReadIni() + "Interfaces=s1\n");
  LoadSettings(window, state.settings, &window.form);  // as the start reads it
  {
    InsideNamespace inside(serverName_);  // where its interfaces are listed
    LoadInterfaceChoice(window, state.settings);
  }
  window.lines.clear();
  const DhcpMessage first = Discover(1), second = Discover(2);
  const std::vector<char> tooLong(kMessageSize + 40, 1);
  Send(2, &second, kMessageSize);
  Send(2, tooLong.data(), static_cast<int>(tooLong.size()));
  Send(1, &first, kMessageSize);
  Serve();
  const std::vector<uint32_t> one = XidsOn(1), two = XidsOn(2, 300, 300);
  StopServing();
  const std::vector<std::string> lines = window.lines;
  Load("");  // and no choice, for the tests after
  LoadInterfaceChoice(window, state.settings);
  EXPECT_EQ(one, std::vector<uint32_t>({1}));
  EXPECT_EQ(two, std::vector<uint32_t>());
  std::vector<std::string> steps;
  for (const std::string& line : lines)
    if (line.rfind("Request ", 0) == 0 || line.rfind("Recv error ", 0) == 0 ||
        line.rfind("Rcvd ", 0) == 0)
      steps.push_back(line.substr(0, 4) == "Rcvd" ? "Rcvd" : line);
  const std::string dropped = "Request on interface s2 not served: not in Interfaces";
  EXPECT_EQ(steps, std::vector<std::string>({dropped, dropped, "Rcvd"}));
}

// Two requests of a batch ask for addresses that no lease holds, on the
// server's link, where no host has them: each waits for its two echoes,
// which go unanswered, while the service answers the others. A discover
// sent after them is answered at once, and each of the two is offered its
// address once its echoes end, their probes running together: about a
// second after they came, not a second each.
TEST_F(BatchLinksTest, RequestsThatProbeWaitWhileTheOthersAreAnswered) {
  DhcpMessage second = Request(1, {2, 0, 0, 0, 0, 2}).AddressOption(50, "10.77.1.111").Build(),
              third = Request(1, {2, 0, 0, 0, 0, 3}).AddressOption(50, "10.77.1.112").Build();
  second.xid = 2;
  third.xid = 3;
  Send(2, &second, kMessageSize);
  Send(2, &third, kMessageSize);
  WaitUntilQueued();
  const uint32_t start = TickCount();
  Serve();
  SleepMs(100);  // the two are parked
  const DhcpMessage first = Discover(1);
  Send(1, &first, kMessageSize);
  const std::vector<uint32_t> one = XidsOn(1, 100, 400);
  const std::vector<DhcpMessage> two = RepliesOn(2, 300, 3000);
  const uint32_t elapsed = TickCount() - start;
  StopServing();
  EXPECT_EQ(one, std::vector<uint32_t>({1})) << "not answered while the others probe";
  ASSERT_EQ(two.size(), 2u);
  std::map<uint32_t, std::string> offered;
  for (const DhcpMessage& reply : two) offered[reply.xid] = FormatAddress(reply.yiaddr).text;
  EXPECT_EQ(offered, (std::map<uint32_t, std::string>{{2, "10.77.1.111"}, {3, "10.77.1.112"}}));
  EXPECT_LT(elapsed, 1800u) << "the probes ran one after another";
}

// A stop while a request waits for its probes ends the service thread at
// once, not when the probes would end, and the request is dropped without
// a reply.
TEST_F(BatchLinksTest, AStopWithProbesInFlightDropsTheWaitingRequest) {
  DhcpMessage asking = Request(1, {2, 0, 0, 0, 0, 2}).AddressOption(50, "10.77.1.111").Build();
  asking.xid = 2;
  Serve();
  Send(1, &asking, kMessageSize);
  SleepMs(200);  // its first echo is out
  const uint32_t start = TickCount();
  StopServing();
  const uint32_t took = TickCount() - start;
  EXPECT_LT(took, 400u) << "the stop waited for the probes";
  EXPECT_TRUE(XidsOn(1, 300, 1500).empty()) << "a reply after the stop";
  EXPECT_TRUE(context_.stopped);
}

// Replies of one batch to clients without an address go by broadcast, each
// out by the link its request came in on (the server has no route for a
// broadcast).
TEST_F(BatchLinksTest, BroadcastRepliesOfABatchLeaveByTheirArrivalLinks) {
  const DhcpMessage first = Discover(1), second = Discover(2);
  Send(1, &first, kMessageSize);
  Send(2, &second, kMessageSize);
  DhcpMessage requests[2];
  ReceivedDatagram slots[2];
  for (int i = 0; i < 2; ++i) slots[i] = {&requests[i], kMessageSize, 0, false, {0, 0, 0, 0}};
  int taken = 0;
  while (taken < 2 && SocketWaitReadable(server_, 5000) == 1) {
    const int filled = SocketReceiveBatch(server_, &slots[taken], 2 - taken);
    ASSERT_GT(filled, 0);
    taken += filled;
  }
  ASSERT_EQ(taken, 2);
  ServiceContext context;
  context.socket = server_;
  context.ReportTo(window);
  context.state = &state;
  ReplyBatch replies(&context);
  for (int i = 0; i < 2; ++i) {
    PacketOrigin origin = slots[i].origin;
    origin.address = 0;  // as from a client that has no address yet
    replies.Add(requests[i], 300, origin);
  }
  replies.Send();
  EXPECT_TRUE(window.lines.empty()) << window.lines[0];
  EXPECT_EQ(XidsOn(1), std::vector<uint32_t>({1}));
  EXPECT_EQ(XidsOn(2), std::vector<uint32_t>({2}));
}

#endif

}  // namespace
