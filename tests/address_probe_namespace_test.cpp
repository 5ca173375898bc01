// The probe against real hosts and routers, all of them namespaces of the
// test's own, and against ICMP messages the test sends itself.
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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
  const int32_t ttl = 1;
  const ProbeResult result = ProbeAddress(kLoopback, 2000, &ttl);
  const uint32_t after = TickCount();
  const auto seen = Drain(sniffer);
  SocketClose(sniffer);

  ASSERT_EQ(result.outcome, ProbeOutcome::kAnswered);
  EXPECT_GE(result.roundTripMs, 1u) << "a round-trip time";
  EXPECT_LE(result.roundTripMs, after - before + 1);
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
  EXPECT_EQ(result.ttl, (*reply)[8]);
  EXPECT_EQ(result.ttl, 61) << "the namespace's own time-to-live";
}

struct Route {
  const char* name;
  const char* target;
  int32_t ttlGiven;     // 0: none
  ProbeOutcome expected;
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
  const uint32_t start = TickCount();
  const ProbeResult result = ProbeAddress(ParseAddress(route.target), kLimitMs,
                                          route.ttlGiven > 0 ? &route.ttlGiven : nullptr);
  const uint32_t took = TickCount() - start;
  EXPECT_EQ(result.outcome, route.expected);
  if (route.expected == ProbeOutcome::kAnswered) {
    EXPECT_GE(result.roundTripMs, 1u) << "a round-trip time";
    EXPECT_LE(result.roundTripMs, took + 1);
  }
  if (route.ttlAfter > 0) {
    EXPECT_EQ(result.ttl, route.ttlAfter);
  }
  if (route.expected == ProbeOutcome::kTimeout) {
    EXPECT_GE(took, kLimitMs * 8 / 10);
    EXPECT_LE(took, kLimitMs * 3);
  } else {
    EXPECT_LT(took, kLimitMs) << "the answer ended the wait";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RoutedProbeTest,
    ::testing::Values(
        Route{"Loopback", "127.0.0.1", 0, ProbeOutcome::kAnswered, 0},
        // The host answers with 50, one less after the router.
        Route{"HostBehindTheRouter", "10.78.0.2", 2, ProbeOutcome::kAnswered, 49},
        Route{"HostWithDefaultTtl", "10.78.0.2", 0, ProbeOutcome::kAnswered, 0},
        Route{"RouterDropsLastHop", "10.78.0.2", 1, ProbeOutcome::kTimeExceeded, 0},
        Route{"RouterHasNoRoute", "10.79.0.5", 0, ProbeOutcome::kUnreachable, 0},
        Route{"NobodyOnTheLink", "10.77.0.9", 0, ProbeOutcome::kTimeout, 0}),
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
  bool echoesSequence;    // carries the request's sequence
  bool quotesRequest;     // the probe's request quoted after the 8-byte header
  bool ipOptions;         // sent with 4 bytes of IP options
  ProbeOutcome expected;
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
  if (injection.echoesSequence) std::memcpy(&icmp[6], &request[26], 2);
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
  const int32_t ttl = 64;
  const ProbeResult result = ProbeAddress(kLoopback, limit, &ttl);
  sender.join();
  SocketClose(injector);
  EXPECT_EQ(result.outcome, injection.expected);
  if (injection.expected == ProbeOutcome::kAnswered) {
    EXPECT_GE(result.roundTripMs, 1u);
    EXPECT_LE(result.roundTripMs, limit);
    EXPECT_EQ(result.ttl, 77) << "the time-to-live the reply came with";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, InjectedMessageTest,
    ::testing::Values(
        Injection{"Nothing", 0, {0, 0}, 0, false, false, false, ProbeOutcome::kTimeout},
        Injection{"Unreachable", 3, {0, 0}, 8, false, true, false, ProbeOutcome::kUnreachable},
        Injection{"TimeExceeded", 11, {0, 0}, 8, false, true, false,
                  ProbeOutcome::kTimeExceeded},
        Injection{"UnreachableAfterIpOptions", 3, {0, 0}, 8, false, true, true,
                  ProbeOutcome::kUnreachable},
        // Errors about some other datagram leave the wait going.
        Injection{"StrayUnreachable", 3, {0, 0}, 36, false, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"StrayTimeExceeded", 11, {0, 0}, 36, false, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"ShortUnreachable", 3, {0, 0}, 8, false, false, false,
                  ProbeOutcome::kTimeout},
        // As long as an error quoting a DHCP reply: longer than the buffer.
        Injection{"LongStrayUnreachable", 3, {0, 0}, 556, false, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"OwnReply", 0, {0xD8, 0x00}, 48, true, false, false, ProbeOutcome::kAnswered},
        Injection{"OwnReplyAfterIpOptions", 0, {0xD8, 0x00}, 48, true, false, true,
                  ProbeOutcome::kAnswered},
        // Ours, but to another request of the one socket that the probes share.
        Injection{"ReplyToAnotherRequest", 0, {0xD8, 0x00}, 48, false, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"ForeignReply", 0, {0x12, 0x34}, 48, true, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"ReplyWithoutTimeStamp", 0, {0xD8, 0x00}, 12, true, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"EchoRequest", 8, {0xD8, 0x00}, 48, true, false, false,
                  ProbeOutcome::kTimeout},
        Injection{"OtherType", 5, {0xD8, 0x00}, 48, true, false, false,
                  ProbeOutcome::kTimeout}),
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
  std::vector<ProbeOutcome> results;
  for (uint32_t host = 20; host < 28; ++host)
    results.push_back(ProbeAddress(HostToNet(0x0A4D0000 | host), kLimitMs, nullptr).outcome);
  const auto seen = Drain(watcher);
  SocketClose(watcher);
  int reports = 0;
  for (const auto& d : seen) reports += d.size() > 20 && d[20] == 3;
  EXPECT_GE(reports, 4) << "the kernel reported failed resolutions meanwhile";
  EXPECT_EQ(results, std::vector<ProbeOutcome>(8, ProbeOutcome::kTimeout));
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
  EXPECT_EQ(ProbeAddress(ParseAddress(step.target), kLimitMs,
                         step.ttl != 0 ? &step.ttl : nullptr)
                .outcome,
            ProbeOutcome::kSocketError);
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
    const int64_t result = static_cast<int64_t>(ProbeAddress(kLoopback, 100, nullptr).outcome);
    return std::vector<int64_t>{raw, openError, result, LastSocketError()};
  });
  ASSERT_EQ(told.size(), 4u) << "the child could not drop its rights";
  EXPECT_EQ(told[0], kInvalidSocket);
  EXPECT_EQ(told[1], kErrorAccessDenied);
  EXPECT_EQ(told[2], static_cast<int64_t>(ProbeOutcome::kAccessDenied));
  EXPECT_EQ(told[3], kErrorAccessDenied);
}

}  // namespace
