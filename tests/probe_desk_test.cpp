// Requests that wait for probes, on the test's clock and the script's
// echoes: what waits, what is answered meanwhile, what one probe serves,
// and what the neighbour table adds to the echo.
#include "service/probe_desk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "service/request_handling.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace {

std::string Dotted(uint32_t ip) { return FormatAddress(ip).text; }

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// The pool lies on the test host's link, 10.0.0.0/24.
class ParkedRequestTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    UseTestHost(state.host);
    window.LogThreshold = 12;
    Load(AddressLine("IP_Pool", "10.0.0.100") + "PoolSize=20\n" +
         AddressLine("Mask", "255.255.255.0"));
    state.probes.lookUpNeighbour = LookUpScripted;
    Neighbours().clear();
  }
  // Handles a request as the service takes it: the reply's length, 0 when
  // nothing goes out now.
  int32_t Take(DhcpMessage& message) {
    const std::optional<BuiltReply> reply =
        HandleRequest(message, ReadRequest(message), window, window, state, PacketOrigin{});
    return reply ? reply->length : 0;
  }
  static DhcpMessage Discover(uint8_t client, const char* requested, uint32_t xid = 1) {
    DhcpMessage message =
        Request(1, {2, 0, 0, 0, 0, client}).AddressOption(50, requested).Build();
    message.xid = xid;
    return message;
  }
  bool Logged(const std::string& line) const {
    return std::find(window.lines.begin(), window.lines.end(), line) != window.lines.end();
  }

  // What the neighbour table holds, by address.
  static std::map<uint32_t, NeighbourEntry>& Neighbours() {
    static std::map<uint32_t, NeighbourEntry> entries;
    return entries;
  }
  static void Resolve(const char* address, std::vector<uint8_t> hardware) {
    NeighbourEntry& entry = Neighbours()[ParseAddress(address)];
    entry.resolved = true;
    entry.hardwareLength = static_cast<uint8_t>(hardware.size());
    std::memcpy(entry.hardware, hardware.data(), hardware.size());
  }
  static NeighbourEntry LookUpScripted(uint32_t ip) {
    const auto found = Neighbours().find(ip);
    return found != Neighbours().end() ? found->second : NeighbourEntry{};
  }
};

// The request waits without a reply and holds no lease; it is offered the
// address once its second echo's limit has passed, and not before.
TEST_F(ParkedRequestTest, ARequestWaitsForItsProbesAndIsAnsweredWhenTheyEnd) {
  DhcpMessage discover = Discover(1, "10.0.0.110");
  EXPECT_EQ(Take(discover), 0);
  EXPECT_EQ(state.probes.parkedCount(), 1u);
  EXPECT_EQ(state.leases.leaseCount(), 0) << "nothing is taken while it waits";
  EXPECT_EQ(ProbesOf("10.0.0.110"), 1) << "one echo at a time";
  const std::vector<Resumed> resumed = RunProbes();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), "10.0.0.110");
  EXPECT_EQ(resumed[0].reply.type, kMessageTypeOffer);
  EXPECT_EQ(Now, 2000u) << "two limits of 500 ms after it came";
  EXPECT_EQ(ProbesOf("10.0.0.110"), 2);
  EXPECT_TRUE(Logged("Probe of 10.0.0.110: free, 2 echoes unanswered and no hardware address "
                     "in the neighbour table"));
}

// While one request waits, a renewal, a fixed address, a client's own lease
// and a new address are answered at once.
TEST_F(ParkedRequestTest, RequestsThatNeedNoProbeAreAnsweredAtOnce) {
  Load(AddressLine("IP_Pool", "10.0.0.100") + "PoolSize=20\n" +
       AddressLine("Mask", "255.255.255.0") + "02:00:00:00:00:09=10.0.0.50\n");
  DhcpMessage held = Request(1, {2, 0, 0, 0, 0, 2}).Build();
  ASSERT_GT(Take(held), 0);
  DhcpMessage acknowledged = Request(3, {2, 0, 0, 0, 0, 2}).Build();
  ASSERT_GT(Take(acknowledged), 0);
  DhcpMessage parked = Discover(1, "10.0.0.110");
  ASSERT_EQ(Take(parked), 0);
  struct Case {
    const char* what;
    DhcpMessage message;
    const char* address;
  };
  Case cases[] = {
      {"a renewal", Request(3, {2, 0, 0, 0, 0, 2}).Ciaddr("10.0.0.100").Build(), "10.0.0.100"},
      {"a fixed address", Request(1, {2, 0, 0, 0, 0, 9}).Build(), "10.0.0.50"},
      {"a client's own lease", Request(1, {2, 0, 0, 0, 0, 2}).Build(), "10.0.0.100"},
      {"a new address", Request(1, {2, 0, 0, 0, 0, 3}).Build(), "10.0.0.101"},
  };
  for (Case& c : cases) {
    EXPECT_GT(Take(c.message), 0) << c.what;
    EXPECT_EQ(Dotted(c.message.yiaddr), c.address) << c.what;
  }
  EXPECT_EQ(state.probes.parkedCount(), 1u);
  EXPECT_EQ(Now, 1000u) << "no time passed";
}

// A client that asks again while its probes run starts none: its newest
// request waits in place of the first and alone is answered. Another
// client that asks for the same address waits for the same probes.
TEST_F(ParkedRequestTest, OneProbeServesARepeatedRequestAndAnotherClientsAlike) {
  DhcpMessage first = Discover(1, "10.0.0.110", 1);
  ASSERT_EQ(Take(first), 0);
  Now += 300;
  DhcpMessage again = Discover(1, "10.0.0.110", 2);
  EXPECT_EQ(Take(again), 0);
  DhcpMessage other = Discover(2, "10.0.0.110", 3);
  EXPECT_EQ(Take(other), 0);
  EXPECT_EQ(ProbesOf("10.0.0.110"), 1);
  EXPECT_EQ(state.probes.parkedCount(), 2u);
  const std::vector<Resumed> resumed = RunProbes();
  EXPECT_EQ(ProbesOf("10.0.0.110"), 2) << "the two echoes of one probe";
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[0].message.xid, 2u) << "the client's newest request";
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), "10.0.0.110");
  // The offer nobody took up yet goes to the client that asks for it.
  EXPECT_EQ(resumed[1].message.xid, 3u);
  EXPECT_EQ(Dotted(resumed[1].message.yiaddr), "10.0.0.110");
  EXPECT_TRUE(Logged("Request for 10.0.0.110 granted"));
}

// An address under probe for a request is not given meanwhile as the
// lowest free address to a client that asks for none.
TEST_F(ParkedRequestTest, AnAddressUnderProbeIsNoNewAddress) {
  DhcpMessage parked = Discover(1, "10.0.0.100");
  ASSERT_EQ(Take(parked), 0);
  DhcpMessage newcomer = Request(1, {2, 0, 0, 0, 0, 2}).Build();
  ASSERT_GT(Take(newcomer), 0);
  EXPECT_EQ(Dotted(newcomer.yiaddr), "10.0.0.101");
  const std::vector<Resumed> resumed = RunProbes();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), "10.0.0.100");
}

// A request whose address answers goes on to the next step (here the
// lowest free address) at once; the line names what decided.
TEST_F(ParkedRequestTest, AnAnsweredAddressSendsTheRequestToItsNextStep) {
  ScriptProbe("10.0.0.110", {ProbeOutcome::kTimeout, ProbeOutcome::kUnreachable});
  DhcpMessage discover = Discover(1, "10.0.0.110");
  ASSERT_EQ(Take(discover), 0);
  const std::vector<Resumed> resumed = RunProbes();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), "10.0.0.100");
  EXPECT_EQ(Now, 1500u) << "the error came with the second echo";
  EXPECT_TRUE(Logged("Probe of 10.0.0.110: in use, a destination unreachable came back"));
}

struct NeighbourCase {
  const char* what;
  const char* pool;       // 20 addresses from there
  const char* asked;      // a free one of them
  std::vector<uint8_t> neighbour;  // what the table holds for it; empty: nothing
  const char* offered;
  const char* line;
};

void PrintTo(const NeighbourCase& c, std::ostream* out) { *out << c.what; }

class NeighbourTest : public ParkedRequestTest,
                      public ::testing::WithParamInterface<NeighbourCase> {};

// An address whose echoes go unanswered (a host that drops them) is in use
// on this host's link when the neighbour table holds another host's
// hardware address for it; the client's own address there is no conflict,
// and off the link only the echo counts.
TEST_P(NeighbourTest, DecidesAnAddressWhoseEchoesGoUnanswered) {
  const NeighbourCase& c = GetParam();
  Load(AddressLine("IP_Pool", c.pool) + "PoolSize=20\n" + AddressLine("Mask", "255.255.255.0"));
  if (!c.neighbour.empty()) Resolve(c.asked, c.neighbour);
  DhcpMessage discover = Discover(1, c.asked);
  ASSERT_EQ(Take(discover), 0);
  const std::vector<Resumed> resumed = RunProbes();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), c.offered);
  EXPECT_TRUE(Logged(c.line)) << (window.lines.empty() ? "" : window.lines.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourTest,
    ::testing::Values(
        NeighbourCase{"AnotherHostResolved", "10.0.0.100", "10.0.0.110", {2, 0, 0, 0, 0, 0x77},
                      "10.0.0.100",
                      "Probe of 10.0.0.110: in use, 2 echoes unanswered but the neighbour "
                      "table holds 02:00:00:00:00:77"},
        NeighbourCase{"TheClientsOwnAddress", "10.0.0.100", "10.0.0.110", {2, 0, 0, 0, 0, 1},
                      "10.0.0.110",
                      "Probe of 10.0.0.110: free, 2 echoes unanswered and the neighbour table "
                      "holds the client's own hardware address"},
        NeighbourCase{"NothingResolved", "10.0.0.100", "10.0.0.110", {}, "10.0.0.110",
                      "Probe of 10.0.0.110: free, 2 echoes unanswered and no hardware address "
                      "in the neighbour table"},
        NeighbourCase{"OffTheLink", "10.5.0.100", "10.5.0.110", {2, 0, 0, 0, 0, 0x77},
                      "10.5.0.110",
                      "Probe of 10.5.0.110: free, 2 echoes unanswered off the links of this "
                      "host"}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return info.param.what; });

// A full pool of silent leases: the reuse candidates are probed together,
// so the oldest is reused after one round of three echoes, 1.5 s.
TEST_F(ParkedRequestTest, AFullPoolProbesItsCandidatesTogether) {
  Load(AddressLine("IP_Pool", "10.0.0.100") + "PoolSize=4\n" +
       AddressLine("Mask", "255.255.255.0"));
  for (uint8_t client = 1; client <= 4; ++client) {
    DhcpMessage discover = Request(1, {2, 0, 0, 0, 0, client}).Build();
    ASSERT_GT(Take(discover), 0);
    DhcpMessage request = Request(3, {2, 0, 0, 0, 0, client}).Build();
    ASSERT_GT(Take(request), 0);
    state.leases.at(client - 1)->acknowledgedAt = 5000 - client;  // the last is oldest
  }
  DhcpMessage newcomer = Request(1, {2, 0, 0, 0, 0, 9}).Build();
  ASSERT_EQ(Take(newcomer), 0);
  EXPECT_EQ(ProbeCount(), 4) << "the first echo to each candidate at once";
  const std::vector<Resumed> resumed = RunProbes();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(Dotted(resumed[0].message.yiaddr), "10.0.0.103");
  EXPECT_EQ(Now, 2500u) << "three limits, not three for each";
}

// A stop drops what waits, without a reply.
TEST_F(ParkedRequestTest, DroppingTheParkedRequestsEndsTheirProbes) {
  DhcpMessage discover = Discover(1, "10.0.0.110");
  ASSERT_EQ(Take(discover), 0);
  state.probes.DropAll();
  EXPECT_TRUE(state.probes.Idle());
  EXPECT_TRUE(RunProbes().empty());
  EXPECT_EQ(state.leases.leaseCount(), 0);
}

}  // namespace
