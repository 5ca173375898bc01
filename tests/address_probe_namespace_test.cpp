// The probe against real hosts and routers, all of them namespaces of the
// test's own, and against ICMP messages the test sends itself.
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "leases/address_probe.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "tests/namespace_support.h"

namespace {

const uint32_t kLoopback = HostToNet(0x7F000001);
constexpr uint32_t kLimitMs = 500;

class ProbeNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  TestNamespaces namespaces_;
};

// Every datagram waiting on a raw socket.
std::vector<std::vector<uint8_t>> Drain(SocketHandle socket) {
  std::vector<std::vector<uint8_t>> datagrams;
  uint8_t buffer[1500];
  while (SocketWaitReadable(socket, 0) == 1) {
    const int length = SocketReceive(socket, buffer, sizeof buffer, nullptr);
    if (length < 0) break;
    datagrams.emplace_back(buffer, buffer + length);
  }
  return datagrams;
}

// The first datagram of this ICMP type with the probe's identifier.
const std::vector<uint8_t>* FindProbeMessage(
    const std::vector<std::vector<uint8_t>>& datagrams, uint8_t type) {
  for (const auto& d : datagrams)
    if (d.size() >= 28 && d[20] == type && d[24] == 0xD8 && d[25] == 0x00)
      return &d;
  return nullptr;
}

uint32_t LittleEndian32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
         uint32_t{at[3]} << 24;
}

TEST_F(ProbeNamespaceTest, RequestLeavesAsBuiltAndTheReplysTtlComesBack) {
  std::string host;
  ASSERT_TRUE(namespaces_.Add(&host));
  ASSERT_TRUE(SetNetSysctl(host, "ipv4/ip_default_ttl", "61"));
  InsideNamespace inside(host);
  ASSERT_TRUE(inside.entered());
  const SocketHandle sniffer = RawIcmpSocketOpen();
  ASSERT_NE(sniffer, kInvalidSocket);
  const EchoPacket& previous = NextEchoPacket();
  const uint16_t expectedSequence =
      static_cast<uint16_t>((previous.bytes[6] | previous.bytes[7] << 8) + 1);
  const uint32_t before = TickCount();
  int32_t ttl = 1;
  const int32_t result = ProbeAddress(kLoopback, 2000, &ttl);
  const uint32_t after = TickCount();
  const auto seen = Drain(sniffer);
  SocketClose(sniffer);

  EXPECT_GE(result, 1) << "a round-trip time";
  EXPECT_LE(static_cast<uint32_t>(result), after - before + 1);
  const std::vector<uint8_t>* request = FindProbeMessage(seen, 8);
  ASSERT_NE(request, nullptr) << "the echo request went out";
  ASSERT_EQ(request->size(), 20u + kEchoPacketSize);
  const uint8_t* icmp = request->data() + 20;
  EXPECT_EQ((*request)[8], 1) << "it left with the time-to-live given";
  EXPECT_EQ(icmp[6] | icmp[7] << 8, expectedSequence);
  EXPECT_GE(LittleEndian32(icmp + 12), before);
  EXPECT_LE(LittleEndian32(icmp + 12), after);
  for (int i = 16; i < kEchoPacketSize; ++i) EXPECT_EQ(icmp[i], 0x20 + i - 16);
  EXPECT_EQ(InternetChecksum(icmp, kEchoPacketSize), 0);
  const std::vector<uint8_t>* reply = FindProbeMessage(seen, 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ttl, (*reply)[8]);
  EXPECT_EQ(ttl, 61) << "the namespace's own time-to-live";
}

struct Route {
  const char* name;
  const char* target;
  int32_t ttlGiven;     // 0: none
  int32_t expected;     // a result code, or 1 for a round-trip time
  int32_t ttlAfter;     // 0: not looked at
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

// A prober, a router and a host behind it:
//   prober 10.77.0.1 -- 10.77.0.2 router 10.78.0.1 -- 10.78.0.2 host
// The router forwards 10.78.0.0/24 and has no route to 10.79.0.0/24.
class RoutedProbeTest : public ProbeNamespaceTest,
                        public ::testing::WithParamInterface<Route> {
 protected:
  ::testing::AssertionResult Build() {
    std::string router, host;
    ::testing::AssertionResult made = namespaces_.Add(&prober_);
    if (made) made = namespaces_.Add(&router);
    if (made) made = namespaces_.Add(&host);
    const std::string commands[] = {
        "-n " + prober_ + " link add a0 type veth peer name b0 netns " + router,
        "-n " + router + " link add b1 type veth peer name c0 netns " + host,
        "-n " + prober_ + " addr add 10.77.0.1/24 dev a0",
        "-n " + router + " addr add 10.77.0.2/24 dev b0",
        "-n " + router + " addr add 10.78.0.1/24 dev b1",
        "-n " + host + " addr add 10.78.0.2/24 dev c0",
        "-n " + prober_ + " link set a0 up",
        "-n " + router + " link set b0 up",
        "-n " + router + " link set b1 up",
        "-n " + host + " link set c0 up",
        "-n " + prober_ + " route add 10.78.0.0/24 via 10.77.0.2",
        "-n " + prober_ + " route add 10.79.0.0/24 via 10.77.0.2",
        "-n " + host + " route add default via 10.78.0.1",
    };
    for (const std::string& command : commands)
      if (made) made = Ip(command);
    if (made) made = SetNetSysctl(router, "ipv4/ip_forward", "1");
    if (made) made = SetNetSysctl(host, "ipv4/ip_default_ttl", "50");
    return made;
  }
  std::string prober_;
};

TEST_P(RoutedProbeTest, ResultTellsWhatCameBack) {
  const Route& route = GetParam();
  ASSERT_TRUE(Build());
  InsideNamespace inside(prober_);
  ASSERT_TRUE(inside.entered());
  int32_t ttl = route.ttlGiven;
  const uint32_t start = TickCount();
  const int32_t result = ProbeAddress(ParseAddress(route.target), kLimitMs,
                                      route.ttlGiven > 0 ? &ttl : nullptr);
  const uint32_t took = TickCount() - start;
  if (route.expected == 1) {
    EXPECT_GE(result, 1) << "a round-trip time";
    EXPECT_LE(static_cast<uint32_t>(result), took + 1);
  } else {
    EXPECT_EQ(result, route.expected);
  }
  if (route.ttlAfter > 0) {
    EXPECT_EQ(ttl, route.ttlAfter);
  }
  if (route.expected == ProbeTimeout) {
    EXPECT_GE(took, kLimitMs * 8 / 10);
    EXPECT_LE(took, kLimitMs * 3);
  } else {
    EXPECT_LT(took, kLimitMs) << "the answer ended the wait";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RoutedProbeTest,
    ::testing::Values(
        Route{"Loopback", "127.0.0.1", 0, 1, 0},
        // The host answers with 50, one less after the router.
        Route{"HostBehindTheRouter", "10.78.0.2", 2, 1, 49},
        Route{"HostWithDefaultTtl", "10.78.0.2", 0, 1, 0},
        // The time-to-live is left as it was without an echo reply.
        Route{"RouterDropsLastHop", "10.78.0.2", 1, ProbeTimeExceeded, 1},
        Route{"RouterHasNoRoute", "10.79.0.5", 0, ProbeUnreachable, 0},
        Route{"NobodyOnTheLink", "10.77.0.9", 0, ProbeTimeout, 0}),
    [](const ::testing::TestParamInfo<Route>& info) {
      return std::string(info.param.name);
    });

// ICMP messages the test itself sends to the probe's namespace while the
// probe waits. The namespace answers no echo request, so only what the
// test sends can end the wait.
struct Injection {
  const char* name;
  uint8_t type;
  uint8_t identifier[2];
  size_t length;          // of the ICMP message, before any quote
  uint32_t stampAgeMs;    // how old the echoed time stamp claims to be
  bool quotesRequest;     // the probe's request quoted after the 8-byte header
  bool ipOptions;         // sent with 4 bytes of IP options
  int32_t expected;       // a result code, or 1 for a round-trip time
};

void PrintTo(const Injection& injection, std::ostream* out) {
  *out << injection.name;
}

class InjectedMessageTest : public ProbeNamespaceTest,
                            public ::testing::WithParamInterface<Injection> {};

// request: the probe's datagram as the injector saw it, IP header first.
std::vector<uint8_t> Message(const Injection& injection,
                             const std::vector<uint8_t>& request) {
  std::vector<uint8_t> icmp(injection.length, 0);
  icmp[0] = injection.type;
  if (icmp.size() >= 6) std::memcpy(&icmp[4], injection.identifier, 2);
  const uint32_t stamp = TickCount() - injection.stampAgeMs;
  for (size_t i = 0; i < 4 && 12 + i < icmp.size(); ++i)
    icmp[12 + i] = static_cast<uint8_t>(stamp >> (8 * i));
  // As a router quotes: the IP header and the first 8 bytes after it.
  if (injection.quotesRequest)
    icmp.insert(icmp.end(), request.begin(), request.begin() + 28);
  const uint16_t checksum =
      InternetChecksum(icmp.data(), static_cast<uint32_t>(icmp.size()));
  std::memcpy(&icmp[2], &checksum, 2);
  return icmp;
}

// Waits for the probe's request, which shows that its socket is open, and
// sends the message then.
void InjectAfterTheRequest(SocketHandle socket, const Injection& injection) {
  const uint32_t start = TickCount();
  uint8_t buffer[1500];
  while (TickCount() - start < 5000) {
    if (SocketWaitReadable(socket, 100) != 1) continue;
    const int length = SocketReceive(socket, buffer, sizeof buffer, nullptr);
    if (length >= 28 && buffer[20] == 8 && buffer[24] == 0xD8 && buffer[25] == 0) {
      if (injection.length == 0) return;
      const std::vector<uint8_t> icmp =
          Message(injection, std::vector<uint8_t>(buffer, buffer + length));
      SocketSendTo(socket, icmp.data(), static_cast<int>(icmp.size()), kLoopback,
                   0, nullptr);
      return;
    }
  }
}

TEST_P(InjectedMessageTest, ProbeReadsOnlyWhatItMayTrust) {
  const Injection& injection = GetParam();
  std::string quiet;
  ASSERT_TRUE(namespaces_.Add(&quiet));
  ASSERT_TRUE(SetNetSysctl(quiet, "ipv4/icmp_echo_ignore_all", "1"));
  InsideNamespace inside(quiet);
  ASSERT_TRUE(inside.entered());
  const SocketHandle injector = RawIcmpSocketOpen();
  ASSERT_NE(injector, kInvalidSocket);
  ASSERT_TRUE(SocketSetTtl(injector, 77));
  if (injection.ipOptions) {
    const uint8_t noOperations[4] = {1, 1, 1, 0};  // three no-ops and the end
    ASSERT_EQ(setsockopt(static_cast<int>(injector), IPPROTO_IP, IP_OPTIONS,
                         noOperations, sizeof noOperations),
              0)
        << std::strerror(errno);
  }
  std::thread sender(InjectAfterTheRequest, injector, injection);
  const uint32_t limit = 1000;
  int32_t ttl = 64;
  const int32_t result = ProbeAddress(kLoopback, limit, &ttl);
  sender.join();
  SocketClose(injector);
  if (injection.expected == 1) {
    EXPECT_GE(result, static_cast<int32_t>(injection.stampAgeMs));
    EXPECT_LE(result, static_cast<int32_t>(injection.stampAgeMs + limit));
    EXPECT_EQ(ttl, 77) << "the time-to-live the reply came with";
  } else {
    EXPECT_EQ(result, injection.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, InjectedMessageTest,
    ::testing::Values(
        Injection{"Nothing", 0, {0, 0}, 0, 0, false, false, ProbeTimeout},
        Injection{"Unreachable", 3, {0, 0}, 8, 0, true, false, ProbeUnreachable},
        Injection{"TimeExceeded", 11, {0, 0}, 8, 0, true, false, ProbeTimeExceeded},
        Injection{"UnreachableAfterIpOptions", 3, {0, 0}, 8, 0, true, true,
                  ProbeUnreachable},
        // Errors about some other datagram leave the wait going.
        Injection{"StrayUnreachable", 3, {0, 0}, 36, 0, false, false, ProbeTimeout},
        Injection{"StrayTimeExceeded", 11, {0, 0}, 36, 0, false, false, ProbeTimeout},
        Injection{"ShortUnreachable", 3, {0, 0}, 8, 0, false, false, ProbeTimeout},
        // As long as an error quoting a DHCP reply: longer than the buffer.
        Injection{"LongStrayUnreachable", 3, {0, 0}, 556, 0, false, false, ProbeTimeout},
        Injection{"OwnReply", 0, {0xD8, 0x00}, 48, 250, false, false, 1},
        Injection{"OwnReplyAfterIpOptions", 0, {0xD8, 0x00}, 48, 250, false, true, 1},
        Injection{"ForeignReply", 0, {0x12, 0x34}, 48, 0, false, false, ProbeTimeout},
        Injection{"ReplyWithoutTimeStamp", 0, {0xD8, 0x00}, 12, 0, false, false,
                  ProbeTimeout},
        Injection{"EchoRequest", 8, {0xD8, 0x00}, 48, 0, false, false, ProbeTimeout},
        Injection{"OtherType", 5, {0xD8, 0x00}, 48, 0, false, false, ProbeTimeout}),
    [](const ::testing::TestParamInfo<Injection>& info) {
      return std::string(info.param.name);
    });

// A neighbour that never answers: the kernel gives up resolving its
// address some time after the probe's request and reports it with a
// host-unreachable message quoting that request, which every raw socket
// of the namespace then sees. The link's resolution is set to give up
// after one try of 800 ms, well after the probe's own wait, so that each
// report lands in the next probe's wait (by default it comes after 3 s,
// six probes later).
TEST_F(ProbeNamespaceTest, BackToBackProbesOfAbsentNeighboursAllTimeOut) {
  std::string prober, peer;
  ASSERT_TRUE(namespaces_.Add(&prober));
  ASSERT_TRUE(namespaces_.Add(&peer));
  ASSERT_TRUE(Ip("-n " + prober + " link add a0 type veth peer name b0 netns " + peer));
  ASSERT_TRUE(Ip("-n " + prober + " addr add 10.77.0.1/24 dev a0"));
  ASSERT_TRUE(Ip("-n " + prober + " link set a0 up"));
  ASSERT_TRUE(Ip("-n " + peer + " link set b0 up"));
  ASSERT_TRUE(SetNetSysctl(prober, "ipv4/neigh/a0/mcast_solicit", "1"));
  ASSERT_TRUE(SetNetSysctl(prober, "ipv4/neigh/a0/retrans_time_ms", "800"));
  InsideNamespace inside(prober);
  ASSERT_TRUE(inside.entered());
  const SocketHandle watcher = RawIcmpSocketOpen();
  ASSERT_NE(watcher, kInvalidSocket);
  std::vector<int32_t> results;
  for (uint32_t host = 20; host < 28; ++host)
    results.push_back(ProbeAddress(HostToNet(0x0A4D0000 | host), kLimitMs, nullptr));
  const auto seen = Drain(watcher);
  SocketClose(watcher);
  int reports = 0;
  for (const auto& d : seen) reports += d.size() > 20 && d[20] == 3;
  EXPECT_GE(reports, 4) << "the kernel reported failed resolutions meanwhile";
  EXPECT_EQ(results, std::vector<int32_t>(8, ProbeTimeout));
}

// The first child process of this test process's main thread, or 0.
pid_t FirstChild() {
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  pid_t child = 0;
  list >> child;
  return child;
}

// The state letter of a process (R, S, T, ...), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  return name == std::string::npos || name + 2 >= line.size() ? 0 : line[name + 2];
}

bool AwaitState(pid_t pid, char state) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (ProcessState(pid) == state) return true;
    SleepMs(1);
  }
  return false;
}

// Waits for the probe's request, stops the probing child once it sleeps in
// its wait, answers the request, and lets the child go on once its limit
// has passed. The child then finds the reply at once.
bool HoldTheProbeAndReply(SocketHandle socket, uint32_t limitMs) {
  uint8_t request[1500];
  int length = 0;
  const uint32_t start = TickCount();
  while (TickCount() - start < 5000 &&
         !(length >= 20 + kEchoPacketSize && request[20] == 8 && request[24] == 0xD8)) {
    if (SocketWaitReadable(socket, 100) == 1)
      length = SocketReceive(socket, request, sizeof request, nullptr);
  }
  const pid_t child = FirstChild();
  if (length < 20 + kEchoPacketSize || child == 0 || !AwaitState(child, 'S'))
    return false;
  kill(child, SIGSTOP);
  const bool stopped = AwaitState(child, 'T');
  uint8_t* reply = request + 20;
  reply[0] = 0;
  reply[2] = reply[3] = 0;
  const uint16_t checksum = InternetChecksum(reply, kEchoPacketSize);
  std::memcpy(reply + 2, &checksum, 2);
  const bool sent = SocketSendTo(socket, reply, kEchoPacketSize, kLoopback, 0,
                                 nullptr) == kEchoPacketSize;
  SleepMs(limitMs + 100);
  kill(child, SIGCONT);
  return stopped && sent;
}

// A reply that is only read after the limit, here because the probing
// process was stopped while it waited, is no answer: the limit is what the
// caller waits for at most, and a late reply may be anybody's.
TEST_F(ProbeNamespaceTest, AReplyReadAfterTheLimitIsATimeout) {
  std::string quiet;
  ASSERT_TRUE(namespaces_.Add(&quiet));
  ASSERT_TRUE(SetNetSysctl(quiet, "ipv4/icmp_echo_ignore_all", "1"));
  InsideNamespace inside(quiet);
  ASSERT_TRUE(inside.entered());
  const SocketHandle injector = RawIcmpSocketOpen();
  ASSERT_NE(injector, kInvalidSocket);
  constexpr uint32_t limit = 1000;
  bool held = false;
  std::thread holder([&] { held = HoldTheProbeAndReply(injector, limit); });
  const std::vector<int64_t> told =
      RunInChild([] { return std::vector<int64_t>{ProbeAddress(kLoopback, limit, nullptr)}; });
  holder.join();
  SocketClose(injector);
  ASSERT_TRUE(held) << "the probe was not caught waiting";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], ProbeTimeout);
}

struct FailedStep {
  const char* name;
  const char* target;
  int32_t ttl;  // 0: none given
  int error;    // the last socket error the probe leaves
};

void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class FailedStepTest : public ProbeNamespaceTest,
                       public ::testing::WithParamInterface<FailedStep> {};

// The prober's one link is 10.77.0.0/24; nothing is routed beyond it.
TEST_P(FailedStepTest, ReportsSocketErrorAndKeepsTheStepsError) {
  const FailedStep& step = GetParam();
  std::string prober;
  ASSERT_TRUE(namespaces_.Add(&prober));
  ASSERT_TRUE(Ip("-n " + prober + " link add a0 type veth peer name b0"));
  ASSERT_TRUE(Ip("-n " + prober + " addr add 10.77.0.1/24 brd + dev a0"));
  ASSERT_TRUE(Ip("-n " + prober + " link set a0 up"));
  ASSERT_TRUE(Ip("-n " + prober + " link set b0 up"));
  InsideNamespace inside(prober);
  ASSERT_TRUE(inside.entered());
  int32_t ttl = step.ttl;
  EXPECT_EQ(ProbeAddress(ParseAddress(step.target), kLimitMs,
                         step.ttl != 0 ? &ttl : nullptr),
            ProbeSocketError);
  EXPECT_EQ(LastSocketError(), step.error) << std::strerror(LastSocketError());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    ::testing::Values(
        FailedStep{"TtlBelowRange", "10.77.0.9", -2, EINVAL},
        FailedStep{"TtlAboveRange", "10.77.0.9", 256, EINVAL},
        FailedStep{"NoRoute", "10.200.0.1", 0, ENETUNREACH},
        // A broadcast needs a right the probe's socket does not ask for.
        FailedStep{"SubnetBroadcast", "10.77.0.255", 0, EACCES}),
    [](const ::testing::TestParamInfo<FailedStep>& info) {
      return std::string(info.param.name);
    });

class UnprivilegedProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = RootUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// The child becomes nobody, which leaves it without CAP_NET_RAW.
TEST_F(UnprivilegedProbeTest, WithoutRawSocketRightsTheProbeIsDenied) {
  const std::vector<int64_t> told = RunInChild([] {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      return std::vector<int64_t>{};
    const SocketHandle raw = RawIcmpSocketOpen();
    const int64_t openError = LastSocketError();
    const int64_t result = ProbeAddress(kLoopback, 100, nullptr);
    return std::vector<int64_t>{raw, openError, result, LastSocketError()};
  });
  ASSERT_EQ(told.size(), 4u) << "the child could not drop its rights";
  EXPECT_EQ(told[0], kInvalidSocket);
  EXPECT_EQ(told[1], kErrorAccessDenied);
  EXPECT_EQ(told[2], ProbeAccessDenied);
  EXPECT_EQ(told[3], kErrorAccessDenied);
}

}  // namespace
