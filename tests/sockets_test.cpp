#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/host.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/transfer_sockets.h"

#if defined(__linux__)
#include <net/if.h>
#endif

namespace {

const uint32_t kLoopback = HostToNet(0x7F000001);
// A second address of the same host lets a test tell the destination of a datagram from its
// source.
const uint32_t kSecondLoopback = HostToNet(0x7F000002);

// Loopback sockets on ports of their own: the tests of other builds and
// other programs on this host may hold the ones tried first.
class LoopbackSockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SocketsStart()); }
  void TearDown() override {
    // The sockets are closed while the library is still started; SocketsStop comes last.
    for (SocketHandle socket : open_) SocketClose(socket);
    SocketsStop();
  }

  // Opens a socket and binds it to the first free port of up to 500 tried, which it leaves in
  // *port. It returns kInvalidSocket if any step fails, and *port then means nothing.
  SocketHandle Open(uint16_t* port, bool packetInfo = false, uint32_t address = kLoopback) {
    const SocketHandle socket = UdpSocketOpen();
    if (socket == kInvalidSocket) return socket;
    // Held from here on, so that TearDown closes it even if a later step fails.
    open_.push_back(socket);
    if (packetInfo && !SocketEnablePacketInfo(socket)) return kInvalidSocket;
    // The start lies between 20000 and 49999, so the last port tried is at most 50498 and fits 16
    // bits. The thread id spreads the tests of different processes, and the count of open sockets
    // moves each next one on by one: thread id 1 gives 27920 for the first socket and 27921 for
    // the second.
    const uint16_t first = 20000 + (CurrentThreadId() * 7919u + open_.size()) % 30000;
    for (uint16_t tried = 0; tried < 500; ++tried) {
      *port = static_cast<uint16_t>(first + tried);
      if (SocketBind(socket, address, *port)) return socket;
    }
    return kInvalidSocket;
  }

  // A receiver (with packet info if asked) and a sender, both bound.
  struct Pair {
    SocketHandle receiver = kInvalidSocket, sender = kInvalidSocket;
    uint16_t receiverPort = 0, senderPort = 0;
  };
  // A failed ASSERT leaves only this helper, so a caller that must stop too wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void OpenPair(Pair* pair, bool packetInfo) {
    pair->receiver = Open(&pair->receiverPort, packetInfo);
    pair->sender = Open(&pair->senderPort);
    ASSERT_NE(pair->receiver, kInvalidSocket);
    ASSERT_NE(pair->sender, kInvalidSocket);
  }

  // Closes a socket before the test ends.
  void CloseNow(SocketHandle socket) {
    // The entry is cleared so that TearDown does not close the same handle value again, which the
    // system may by then have given to another socket.
    for (SocketHandle& held : open_)
      if (held == socket) held = kInvalidSocket;
    SocketClose(socket);
  }

  std::vector<SocketHandle> open_;
};

// The buffer has exactly the size asked for, which lets a test set the limit at which a datagram
// is too long. The origin may be null.
std::string Received(SocketHandle socket, int size, PacketOrigin* origin) {
  std::vector<char> buffer(size);
  const int length = SocketReceive(socket, buffer.data(), size, origin);
  return length < 0 ? "<failed>" : std::string(buffer.data(), length);
}

TEST_F(LoopbackSockets, ReceiveTellsSenderAndArrivalInterface) {
  for (const bool packetInfo : {false, true}) {
    SCOPED_TRACE(packetInfo ? "with packet info" : "without packet info");
    // A new pair for each pass, because packet info is chosen when the socket is opened.
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, packetInfo));
    const SocketHandle receiver = pair.receiver, sender = pair.sender;
    ASSERT_EQ(SocketSendTo(sender, "hello", 5, kLoopback, pair.receiverPort, nullptr), 5);
    ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
    // The index starts at -1, so the 0 expected without packet info must have been written by the
    // receive.
    PacketOrigin origin = {0, 0, -1, 0};
    EXPECT_EQ(Received(receiver, 64, &origin), "hello");
    EXPECT_EQ(origin.address, kLoopback);
    EXPECT_EQ(origin.port, pair.senderPort);
    if (!packetInfo) {
      EXPECT_EQ(origin.interfaceIndex, 0);
    } else {
#if defined(__linux__)
      // On Linux the loopback interface is known by name; elsewhere the test asks only for an
      // index that is set.
      EXPECT_EQ(origin.interfaceIndex, static_cast<int>(if_nametoindex("lo")));
#else
      EXPECT_GT(origin.interfaceIndex, 0);
#endif
    }
  }
}

// The arrival tells the index by which the host's listing knows the
// interface: a datagram to 127.0.0.1 arrives by the one that holds it.
TEST_F(LoopbackSockets, TheArrivalIndexIsTheListedIndexOfTheInterface) {
  const std::vector<HostInterface> host = HostInterfaces();
  const auto holder = std::find_if(host.begin(), host.end(), [](const HostInterface& entry) {
    for (const InterfaceAddress& address : entry.addresses)
      if (address.address == kLoopback) return true;
    return false;
  });
  // Checked before holder is used below, since the end iterator must not be dereferenced.
  ASSERT_NE(holder, host.end()) << "no interface lists 127.0.0.1";
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, true));
  const SocketHandle receiver = pair.receiver, sender = pair.sender;
  ASSERT_EQ(SocketSendTo(sender, "hello", 5, kLoopback, pair.receiverPort, nullptr), 5);
  ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
  PacketOrigin origin = {0, 0, -1, 0};
  EXPECT_EQ(Received(receiver, 64, &origin), "hello");
  EXPECT_EQ(origin.interfaceIndex, holder->index) << holder->names[0];
}

TEST_F(LoopbackSockets, SendByTheArrivalInterfaceReachesTheSender) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, true));
  const SocketHandle server = pair.receiver, client = pair.sender;
  ASSERT_EQ(SocketSendTo(client, "ask", 3, kLoopback, pair.receiverPort, nullptr), 3);
  ASSERT_EQ(SocketWaitReadable(server, 5000), 1);
  PacketOrigin origin = {0, 0, 0, 0};
  ASSERT_EQ(Received(server, 64, &origin), "ask");
  // An index of 0 names no interface, and the send below would then prove nothing about sending by
  // one.
  ASSERT_NE(origin.interfaceIndex, 0);
  // The origin serves twice: its address and port are the target, and the whole of it names the
  // interface to send by.
  EXPECT_EQ(SocketSendTo(server, "answer", 6, origin.address, origin.port, &origin), 6);
  ASSERT_EQ(SocketWaitReadable(client, 5000), 1);
  PacketOrigin back = {0, 0, 0, 0};
  EXPECT_EQ(Received(client, 64, &back), "answer");
  EXPECT_EQ(back.port, pair.receiverPort);
}

TEST_F(LoopbackSockets, DatagramLongerThanTheBufferFailsAndIsDropped) {
  for (const bool packetInfo : {false, true}) {
    SCOPED_TRACE(packetInfo ? "with packet info" : "without packet info");
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, packetInfo));
    const SocketHandle receiver = pair.receiver, sender = pair.sender;
    // One byte more than the 39 of the buffer below, to test the limit itself.
    const std::string longer(40, 'x');
    ASSERT_EQ(SocketSendTo(sender, longer.data(), 40, kLoopback, pair.receiverPort, nullptr), 40);
    // Queued behind the long one: if the cut-off rest stayed in the queue, the second receive
    // would return that and not "next".
    ASSERT_EQ(SocketSendTo(sender, "next", 4, kLoopback, pair.receiverPort, nullptr), 4);
    ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
    char buffer[39];
    EXPECT_EQ(SocketReceive(receiver, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(LastSocketError(), kErrorMessageTooLong);
    ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
    EXPECT_EQ(Received(receiver, 39, nullptr), "next");
    // The other side of the limit: 39 bytes into 39 must come whole, so a check that is off by one
    // fails here.
    std::string exact(39, 'y');
    ASSERT_EQ(SocketSendTo(sender, exact.data(), 39, kLoopback, pair.receiverPort, nullptr), 39);
    ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
    EXPECT_EQ(Received(receiver, 39, nullptr), exact) << "a datagram that just fits";
  }
}

// A copy of one received datagram, as the buffers it came in are used again for the next batch.
struct Taken {
  std::string text;  // "<too long>" for a datagram that did not fit
  PacketOrigin origin;
};

// Takes batches until wanted datagrams have come; calls counts the
// receives it took.
std::vector<Taken> TakeBatches(SocketHandle socket, size_t wanted, int room, int* calls) {
  std::vector<Taken> taken;
  std::vector<std::vector<char>> buffers(8, std::vector<char>(room));
  *calls = 0;
  // Ends when enough have come or when nothing arrives for 5 seconds. The last batch may bring
  // more than wanted, so the callers check the exact size.
  while (taken.size() < wanted && SocketWaitReadable(socket, 5000) == 1) {
    ReceivedDatagram slots[8];
    // The slots are set anew for every batch, so that no length or mark of an earlier one can be
    // taken for a new result.
    for (int i = 0; i < 8; ++i) slots[i] = {buffers[i].data(), room, -1, false, {0, 0, 0, 0}};
    const int filled = SocketReceiveBatch(socket, slots, 8);
    ++*calls;
    // Without this, a batch that fails while the socket stays readable would be tried again
    // without end. The call has been counted by then.
    if (filled <= 0) break;
    for (int i = 0; i < filled; ++i)
      taken.push_back({slots[i].tooLong ? "<too long>"
                                        : std::string(buffers[i].data(), slots[i].length),
                       slots[i].origin});
  }
  return taken;
}

// With packet info, a datagram tells the address it was sent to, by a
// single receive and by a batch; without, 0.
TEST_F(LoopbackSockets, TheArrivalTellsTheAddressTheDatagramWasSentTo) {
  for (const bool packetInfo : {false, true}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(packetInfo ? "with" : "without") + " packet info, " +
                   (batch ? "batch" : "single"));
      uint16_t receiverPort = 0, senderPort = 0;
      const SocketHandle receiver = Open(&receiverPort, packetInfo, kSecondLoopback);
      const SocketHandle sender = Open(&senderPort);
      ASSERT_NE(receiver, kInvalidSocket);
      ASSERT_NE(sender, kInvalidSocket);
      ASSERT_EQ(SocketSendTo(sender, "hello", 5, kSecondLoopback, receiverPort, nullptr), 5);
      ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
      char buffer[64];
      // The destination starts as 1, so that the 0 expected without packet info must come from the
      // receive.
      ReceivedDatagram slot = {buffer, sizeof buffer, 0, false, {0, 0, 0, 1}};
      if (batch)
        ASSERT_EQ(SocketReceiveBatch(receiver, &slot, 1), 1);
      else
        ASSERT_EQ(SocketReceive(receiver, buffer, sizeof buffer, &slot.origin), 5);
      EXPECT_EQ(slot.origin.address, kLoopback);
      EXPECT_EQ(slot.origin.destination, packetInfo ? kSecondLoopback : 0u);
    }
  }
}

// Datagrams queued from several senders come in one call on Linux, each
// with its own sender and interface; one too long for its buffer is
// marked and the others around it are whole.
TEST_F(LoopbackSockets, BatchReceiveTakesWhatIsQueuedWithEachOrigin) {
  uint16_t receiverPort = 0;
  const SocketHandle receiver = Open(&receiverPort, true);
  ASSERT_NE(receiver, kInvalidSocket);
  uint16_t ports[3] = {};
  SocketHandle senders[3];
  for (int i = 0; i < 3; ++i) {
    senders[i] = Open(&ports[i]);
    ASSERT_NE(senders[i], kInvalidSocket);
  }
  const std::string longer(40, 'x');
  // Each entry is a sender's index and its text. Sender 0 comes first and last, so the ports in
  // the origins must follow the datagrams and not the order in which the sockets were opened.
  const std::pair<int, std::string> sends[] = {
      {0, "one"}, {1, longer}, {2, "three"}, {0, "four"}};
  for (const auto& send : sends)
    ASSERT_EQ(SocketSendTo(senders[send.first], send.second.data(),
                           static_cast<int>(send.second.size()), kLoopback, receiverPort,
                           nullptr),
              static_cast<int>(send.second.size()));
  int calls = 0;
  // The room of 39 is one byte short of the second datagram, so only that one is marked; eight
  // slots are enough for all four at once.
  const std::vector<Taken> taken = TakeBatches(receiver, 4, 39, &calls);
  ASSERT_EQ(taken.size(), 4u);
  const char* expected[] = {"one", "<too long>", "three", "four"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(taken[i].text, expected[i]);
    // Nothing is asked of the origin of a datagram that did not fit.
    if (taken[i].text == "<too long>") continue;
    EXPECT_EQ(taken[i].origin.address, kLoopback);
    EXPECT_EQ(taken[i].origin.port, ports[sends[i].first]);
    EXPECT_NE(taken[i].origin.interfaceIndex, 0);
  }
#if defined(__linux__)
  EXPECT_EQ(calls, 1) << "what was queued is taken in one call";
#endif
  // Nothing may be left over, neither the rest of the long datagram nor one delivered a second
  // time.
  EXPECT_EQ(SocketWaitReadable(receiver, 0), 0);
}

// A datagram the system refuses (larger than any datagram) fails alone:
// those before and after it are sent, in their order.
TEST_F(LoopbackSockets, BatchSendGoesOnPastADatagramThatFails) {
  uint16_t ports[3] = {};
  SocketHandle sockets[3];
  for (int i = 0; i < 3; ++i) {
    sockets[i] = Open(&ports[i]);
    ASSERT_NE(sockets[i], kInvalidSocket);
  }
  // An IPv4 UDP datagram carries at most 65507 bytes, so the system must refuse 70000.
  const std::vector<char> huge(70000, 'h');
  // The last two fields, sent and error, start at 0, so the counts and the -1 checked below are
  // results of the call.
  OutgoingDatagram datagrams[] = {
      {"to one", 6, kLoopback, ports[1], nullptr, 0, 0},
      {huge.data(), 70000, kLoopback, ports[1], nullptr, 0, 0},
      {"to two", 6, kLoopback, ports[2], nullptr, 0, 0},
      {"again one", 9, kLoopback, ports[1], nullptr, 0, 0},
  };
  SocketSendBatch(sockets[0], datagrams, 4);
  EXPECT_EQ(datagrams[0].sent, 6);
  EXPECT_EQ(datagrams[1].sent, -1);
  EXPECT_EQ(datagrams[1].error, kErrorMessageTooLong);
  EXPECT_EQ(datagrams[2].sent, 6);
  EXPECT_EQ(datagrams[3].sent, 9);
  int calls = 0;
  // Both datagrams for the first receiver, one sent before the refused one and one after it, must
  // come in that order and with nothing between them.
  const std::vector<Taken> one = TakeBatches(sockets[1], 2, 64, &calls);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].text, "to one");
  EXPECT_EQ(one[1].text, "again one");
  EXPECT_EQ(one[0].origin.port, ports[0]);
  const std::vector<Taken> two = TakeBatches(sockets[2], 1, 64, &calls);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].text, "to two");
}

TEST_F(LoopbackSockets, EmptyDatagramIsReceivedWithItsSender) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, true));
  const SocketHandle receiver = pair.receiver, sender = pair.sender;
  // A UDP datagram without content is still a datagram: the wait must report it, and the receive
  // must return 0 with its sender, which differs from the -1 of a failure.
  ASSERT_EQ(SocketSendTo(sender, "", 0, kLoopback, pair.receiverPort, nullptr), 0);
  ASSERT_EQ(SocketWaitReadable(receiver, 5000), 1);
  char buffer[16];
  PacketOrigin origin = {0, 0, 0, 0};
  EXPECT_EQ(SocketReceive(receiver, buffer, sizeof buffer, &origin), 0);
  EXPECT_EQ(origin.port, pair.senderPort);
}

TEST_F(LoopbackSockets, WaitReadableTellsPendingDatagramsAndTimesOut) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(&pair, false));
  const SocketHandle receiver = pair.receiver, sender = pair.sender;
  const uint32_t start = TickCount();
  EXPECT_EQ(SocketWaitReadable(receiver, 200), 0);
  // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x000000B8 it
  // is 200.
  const uint32_t waited = TickCount() - start;
  // The lower bound leaves 40 ms for a coarse tick counter, the upper one 400 ms for a busy
  // machine.
  EXPECT_GE(waited, 160u);
  EXPECT_LE(waited, 600u);
  ASSERT_EQ(SocketSendTo(sender, "x", 1, kLoopback, pair.receiverPort, nullptr), 1);
  EXPECT_EQ(SocketWaitReadable(receiver, 5000), 1);
  // A timeout of 0 only looks. Waiting takes nothing from the queue, so the answer stays 1 until
  // the receive below.
  EXPECT_EQ(SocketWaitReadable(receiver, 0), 1) << "still pending until received";
  EXPECT_EQ(Received(receiver, 8, nullptr), "x");
  EXPECT_EQ(SocketWaitReadable(receiver, 0), 0);
}

TEST_F(LoopbackSockets, CloseOrStopMakesAReceiveBlockedInAnotherThreadFail) {
  for (const bool stop : {false, true})
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(std::string(stop ? "stopped, " : "closed, ") +
                 (batch ? "batch receive" : "single receive"));
    uint16_t port = 0;
    const SocketHandle socket = Open(&port, true);
    ASSERT_NE(socket, kInvalidSocket);
    // The receiver is left to itself, so that a receive that never ends
    // fails this test instead of hanging it.
    auto outcome = std::make_shared<std::promise<int>>();
    // The promise is shared with the thread, so it lives on if the test fails and leaves while the
    // receive still blocks.
    std::future<int> received = outcome->get_future();
    // Everything is captured by value and the buffer is the thread's own, because a detached
    // thread may outlive this pass of the loop.
    std::thread([socket, outcome, batch] {
      char buffer[64];
      ReceivedDatagram slot = {buffer, sizeof buffer, 0, false, {0, 0, 0, 0}};
      outcome->set_value(batch ? SocketReceiveBatch(socket, &slot, 1)
                               : SocketReceive(socket, buffer, sizeof buffer, nullptr));
    }).detach();
    // Gives the receive time to block before the socket goes.
    SleepMs(200);
    // Stopping leaves the handle open and still in open_, while CloseNow takes it out; either way
    // the blocked receive must come back with -1.
    if (stop)
      SocketStopReceiving(socket);  // closed by the fixture
    else
      CloseNow(socket);
    // The ASSERT keeps get() below from blocking for ever when no result has come.
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the receive still waits";
    EXPECT_EQ(received.get(), -1);
  }
}

TEST(LastErrorText, GivesOneLineOfTheSystemsTextPerThread) {
  for (const int code : {kErrorAccessDenied, kErrorConnReset, kErrorMessageTooLong}) {
    SCOPED_TRACE(code);
    SetLastSocketError(code);
    const std::string text = LastErrorText();
    // The text must be usable inside one log line, though a system's own message may end in a line
    // break.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_LE(text.size(), 511u);
  }
  // The text for code 0 is kept for comparison: equal texts would mean that the code set was not
  // the one looked up.
  SetLastSocketError(0);
  const std::string success = LastErrorText();
  SetLastSocketError(kErrorAccessDenied);
  // The pointer itself is kept beside the copy, to see later whether another thread's call changes
  // the text it points to.
  const char* mine = LastErrorText();
  const std::string denied = mine;
  EXPECT_FALSE(denied.empty());
  EXPECT_NE(denied, success) << "the text of the error set, not of none";
  // Joined at once, so the other thread has written its own text before mine is read again.
  std::thread([] {
    SetLastSocketError(kErrorConnReset);
    LastErrorText();
  }).join();
  EXPECT_EQ(std::string(mine), denied) << "another thread's text is its own";
#if defined(__linux__)
  // On Linux the socket error codes are errno values, so strerror gives the text to expect.
  EXPECT_EQ(denied, std::strerror(kErrorAccessDenied));
#endif
}

TEST(ServicePort, LooksUpUdpServicesWithADefault) {
  struct Case {
    const char* name;
    uint16_t defaultPort;
    uint16_t port;
  };
  // The defaults for the known services differ from their ports, so a look-up that finds nothing
  // shows as 1 or 2. The unknown name is asked for with 4321 and then 4322: the second answer must
  // be the new default and not the one given before.
  const Case cases[] = {
      {"bootps", 1, 67},
      {"bootpc", 2, 68},
      {"bootpc", 2, 68},  // again, from what was kept
      {"pelmora-no-such-service", 4321, 4321},
      {"pelmora-no-such-service", 4322, 4322},
  };
  // There is no fixture here, so the test starts and stops the library itself.
  ASSERT_TRUE(SocketsStart());
  for (const Case& c : cases)
    EXPECT_EQ(ServicePort(c.name, c.defaultPort), c.port) << c.name;
  SocketsStop();
}

#if defined(__linux__)
// A spin ends with the datagram that comes during it, not at its bound,
// and without one only at its bound.
TEST_F(LoopbackSockets, ASpinEndsWhenADatagramComesAndElseAtItsBound) {
  Pair pair;
  OpenPair(&pair, false);
  bool readable = false;
  auto began = std::chrono::steady_clock::now();
  // The bound is in microseconds: with nothing sent, the spin must last at least 30 ms, count 0
  // sockets and leave the flag false.
  EXPECT_EQ(SocketsSpinReadable(&pair.receiver, 1, 30000, &readable), 0);
  EXPECT_FALSE(readable);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::microseconds(30000));

  // Sends about 20 ms after the thread starts, so that the datagram normally comes while the spin
  // below is under way.
  std::thread sender([&] {
    SleepMs(20);
    SocketSendTo(pair.sender, "x", 1, kLoopback, pair.receiverPort, nullptr);
  });
  began = std::chrono::steady_clock::now();
  const int count = SocketsSpinReadable(&pair.receiver, 1, 2000000, &readable);
  const auto spun = std::chrono::steady_clock::now() - began;
  // Joined before the checks; the thread uses pair by reference and must end before this function
  // does.
  sender.join();
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(readable);
  // The bound is 2 seconds, so less than 1.5 shows that the datagram ended the spin, with ample
  // room for a slow machine.
  EXPECT_LT(spun, std::chrono::milliseconds(1500));
}
#endif

}  // namespace
