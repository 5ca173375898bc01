/*
 * Sends built DHCP and BOOTP messages through the request handler and checks three results: the
 * reply, which is written over the request in the same message, the lines logged to the recording
 * window, and the lease table. A pool client needs two steps, a discover (type 1) and then a
 * request (type 3), and later packets in a test act on the entry these leave, so the order of the
 * calls matters. The window collects lines from one packet to the next, so a test clears or
 * replaces it before the packet whose lines it checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "leases/lease_table.h"
#include "service/request_handling.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace {

std::string Dotted(uint32_t ip) { return FormatAddress(ip).text; }

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// Has no line of its own in the ini, so its addresses come from the pool. At namespace scope the
// array behind an initializer_list lives as long as the list, so the tests may pass these about
// freely.
const std::initializer_list<uint8_t> kClient = {0x00, 0x0C, 0x29, 0x3A, 0x4B, 0x5C};
const std::initializer_list<uint8_t> kFixedClient = {0x00, 0x0C, 0x29, 0x3A, 0x5B, 0x7C};
const char* kOtherServer = "203.0.113.9";

class HandleRequestTest : public ServiceTest {
 protected:
  // The base set-up must be called by hand, since this override replaces it. The host and the
  // settings are then put on top of what it prepared.
  void SetUp() override {
    ServiceTest::SetUp();
    UseTestHost(state.host);
    Load(IniLines());
  }
  static std::string IniLines() {
    return AddressLine("IP_Pool", "192.168.1.100") + "PoolSize=20\n" +
           AddressLine("Mask", "255.255.255.0") + AddressLine("Gateway", "192.168.1.1") +
           "BootFile=pxelinux.0\n00:0C:29:3A:5B:7C=192.168.1.50\n";
  }

  // Handles message; the reply's length, or 0 when nothing is to be sent.
  int32_t Handle(DhcpMessage& message) { return HandleProbing(message); }
  // Offers and acknowledges a lease for the client; its address.
  std::string Lease(std::initializer_list<uint8_t> mac) {
    // The discover has to come first, because it makes the entry that the request acknowledges. A
    // request alone finds no lease and gets no answer.
    DhcpMessage discover = Request(1, mac).Build();
    Handle(discover);
    DhcpMessage request = Request(3, mac).Build();
    Handle(request);
    // The reply has replaced the request, so yiaddr is now the acknowledged address. Neither
    // length is checked here, so a test that depends on the lease compares the returned text.
    return Dotted(request.yiaddr);
  }
};

TEST_F(HandleRequestTest, ADiscoverIsOfferedAnAddressFromThePool) {
  DhcpMessage message = Request(1, kClient).Build();
  const int32_t length = Handle(message);
  ASSERT_EQ(length, 300);
  EXPECT_EQ(message.op, 2);
  EXPECT_EQ(Dotted(message.yiaddr), "192.168.1.100");
  EXPECT_STREQ(message.file, "pxelinux.0");
  EXPECT_EQ(message.xid, 0x12345678u) << "the header stays as received";
  // Option 53 is the DHCP message type, and 2 is an offer.
  EXPECT_EQ(ReplyOptionsOf(message, length).at(53), std::vector<uint8_t>{2});
  // The whole list is compared, so an extra line or another order fails too.
  EXPECT_EQ(window.lines, (std::vector<std::string>{
                              "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac 00:0C:29:3A:4B:5C",
                              "DHCP: proposed address 192.168.1.100"}));
  EXPECT_EQ(window.leaseListRefreshes, 1);
}

TEST_F(HandleRequestTest, ARequestedAddressGoesIntoCiaddr) {
  // The address asked for is outside the pool and its probe is answered, so the offer falls back
  // to the first pool address, while ciaddr still shows what was asked for.
  ScriptProbe("192.168.1.77", {ProbeOutcome::kAnswered});  // in use: a new address
  DhcpMessage message =
      Request(1, kClient).AddressOption(50, "192.168.1.77").Build();
  ASSERT_GT(Handle(message), 0);
  EXPECT_EQ(Dotted(message.ciaddr), "192.168.1.77");
  EXPECT_EQ(Dotted(message.yiaddr), "192.168.1.100");
  EXPECT_EQ(window.lines[1], "Client requested address 192.168.1.77");
}

TEST_F(HandleRequestTest, ABootpRequestWithoutCookieGetsAnOfferTypeReply) {
  DhcpMessage message = Request(0, kClient).Build();
  const int32_t length = Handle(message);
  ASSERT_EQ(length, 300);
  EXPECT_EQ(message.op, 2);
  EXPECT_EQ(Dotted(message.yiaddr), "192.168.1.100");
  EXPECT_EQ(std::vector<uint8_t>(message.cookie, message.cookie + 4),
            (std::vector<uint8_t>{99, 130, 83, 99}))
      << "an empty vendor area gets the cookie";
  // The message type is the first option even for a BOOTP client: code 53, length 1, value 2 for
  // an offer.
  EXPECT_EQ(std::vector<uint8_t>(message.options, message.options + 3),
            (std::vector<uint8_t>{53, 1, 2}));
  EXPECT_EQ(window.lines.front(), "Rcvd BootP Msg for IP 0.0.0.0, Mac 00:0C:29:3A:4B:5C");
  EXPECT_EQ(window.lines.back(), "BOOTP: proposed address 192.168.1.100");
}

TEST_F(HandleRequestTest, YourAddressMustBeEmptyOrAllOnes) {
  DhcpMessage foreign = Request(1, kClient).Yiaddr("10.0.0.9").Build();
  EXPECT_EQ(Handle(foreign), 0);
  // Such a message is dropped before its "Rcvd" line is logged, so it leaves no trace in the
  // window.
  EXPECT_TRUE(window.lines.empty());
  EXPECT_EQ(window.leaseListRefreshes, 0);
  DhcpMessage ones = Request(1, kClient).Yiaddr("255.255.255.255").Build();
  EXPECT_GT(Handle(ones), 0);
}

// Option 50 (requested address) decides when it is present: the client's own lease is acknowledged
// even if option 54 names another server, and another address is refused. Without option 50,
// another server in option 54 means a refusal, and neither option is a renewal.
TEST_F(HandleRequestTest, RequestsAreAckedForTheLeaseAndRefusedOtherwise) {
  struct Case {
    const char* what;
    const char* option54;
    const char* option50;
    bool acked;
    // The address the refusal line prints: the one asked for, or the client's own lease when only
    // option 54 was sent. It is null in the acknowledged rows, which do not read it.
    const char* refusalShows;
  };
  const Case cases[] = {
      {"renewal: neither option", nullptr, nullptr, true, nullptr},
      {"asks for its lease", nullptr, "192.168.1.100", true, nullptr},
      {"another server, its own lease", kOtherServer, "192.168.1.100", true, nullptr},
      {"another server alone", kOtherServer, nullptr, false, "192.168.1.100"},
      {"another address", nullptr, "192.168.1.101", false, "192.168.1.101"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Lease(kClient), "192.168.1.100");
    window.lines.clear();
    Request request(3, kClient);
    if (c.option54) request.AddressOption(54, c.option54);
    if (c.option50) request.AddressOption(50, c.option50);
    DhcpMessage message = request.Build();
    const int32_t length = Handle(message);
    // The reply leaves chaddr as received, so the message can still be used to look up its client
    // after Handle.
    LeaseEntry* lease = FindLeaseByMac(state.leases, message.chaddr, 6);
    if (c.acked) {
      ASSERT_GT(length, 0) << c.what;
      EXPECT_EQ(Dotted(message.yiaddr), "192.168.1.100") << c.what;
      EXPECT_EQ(ReplyOptionsOf(message, length).at(53), std::vector<uint8_t>{5});
      EXPECT_EQ(window.lines.back(), "Previously allocated address acked") << c.what;
      EXPECT_NE(lease->acknowledgedAt, 0) << c.what;
    } else {
      EXPECT_EQ(length, 0) << c.what;
      EXPECT_EQ(window.lines.back(), std::string("Client requested address ") +
                                         c.refusalShows +
                                         " which was not allocated by quarvin")
          << c.what;
      // Lease had set this time, so a zero shows that the refused request itself took the
      // acknowledgement back.
      EXPECT_EQ(lease->acknowledgedAt, 0) << c.what;
    }
  }
}

TEST_F(HandleRequestTest, ThisHostAsServerIdentifierIsAccepted) {
  ASSERT_EQ(Lease(kClient), "192.168.1.100");
  // The same shape as the row "another server alone", which is refused. Only the address in option
  // 54 differs, and this one counts as the host's own.
  DhcpMessage message = Request(3, kClient).AddressOption(54, "10.0.0.1").Build();
  EXPECT_GT(Handle(message), 0);
}

TEST_F(HandleRequestTest, ARequestWithoutLeaseGetsNoAnswer) {
  DhcpMessage message = Request(3, kClient).Build();
  EXPECT_EQ(Handle(message), 0);
  // The one line is the "Rcvd" line: the missing lease is not logged, and the lease list is not
  // refreshed.
  EXPECT_EQ(window.lines.size(), 1u);
  EXPECT_EQ(window.leaseListRefreshes, 0);
}

TEST_F(HandleRequestTest, FixedClientsGetTheirAddressWithoutALease) {
  DhcpMessage discover = Request(1, kFixedClient).AddressOption(50, "192.168.1.60").Build();
  ASSERT_EQ(Handle(discover), 300);
  EXPECT_EQ(Dotted(discover.yiaddr), "192.168.1.50");
  EXPECT_EQ(window.lines.back(), "00:0C:29:3A:5B:7C: statically assigned to address 192.168.1.50");
  window.lines.clear();
  // A pool client that sends only another server's option 54 is refused. A fixed client is
  // acknowledged all the same, since its address does not depend on a lease.
  DhcpMessage request = Request(3, kFixedClient).AddressOption(54, kOtherServer).Build();
  const int32_t length = Handle(request);
  ASSERT_EQ(length, 300);
  EXPECT_EQ(Dotted(request.yiaddr), "192.168.1.50");
  EXPECT_EQ(ReplyOptionsOf(request, length).at(53), std::vector<uint8_t>{5});
  EXPECT_EQ(window.lines.size(), 1u) << "only the Rcvd line";
  EXPECT_EQ(state.leases.leaseCount(), 0);
}

// A client that declines the address it was offered (found in use) must
// not be offered it again, or it declines for ever.
TEST_F(HandleRequestTest, ADeclineTakesTheClientOffItsLease) {
  ASSERT_EQ(Lease(kClient), "192.168.1.100");
  LeaseEntry* lease = state.leases.at(0);

  DhcpMessage bare = Request(4, kClient).Build();
  EXPECT_EQ(Handle(bare), 0);
  EXPECT_NE(lease->acknowledgedAt, 0) << "a decline without option 50 changes nothing";
  EXPECT_EQ(FindLeaseByMac(state.leases, bare.chaddr, 6), lease);

  DhcpMessage decline = Request(4, kClient).AddressOption(50, "192.168.1.99").Build();
  // A new window also sets the refresh count back to 0, which clearing the lines alone would not
  // do.
  window = RecordingWindow();
  EXPECT_EQ(Handle(decline), 0);
  EXPECT_EQ(window.lines.back(), "item destroyed");
  EXPECT_EQ(window.leaseListRefreshes, 1);
  EXPECT_EQ(state.leases.leaseCount(), 1) << "the address stays held";
  EXPECT_EQ(Dotted(lease->ip), "192.168.1.100");
  // The entry stays without an owner. That keeps its address out of the pool's free ones, while a
  // lookup by the client's hardware address no longer finds it.
  EXPECT_FALSE(HasHardwareAddress(*lease));
  EXPECT_EQ(lease->acknowledgedAt, 0);
  EXPECT_EQ(lease->allocatedAt, 0);

  EXPECT_EQ(Lease(kClient), "192.168.1.101") << "another address for the client";
  EXPECT_EQ(Dotted(FindLeaseByMac(state.leases, decline.chaddr, 6)->ip), "192.168.1.101");
  DhcpMessage asks = Request(1, {2, 0, 0, 0, 0, 9}).AddressOption(50, "192.168.1.100").Build();
  ASSERT_GT(Handle(asks), 0);
  EXPECT_EQ(Dotted(asks.yiaddr), "192.168.1.102") << "nor granted to anyone";
  EXPECT_EQ(ProbeCount(), 0);
}

// A released address is free: its client gets it back, and another client
// that asks for it gets it at once.
TEST_F(HandleRequestTest, AReleaseKeepsTheLeaseForTheClientOrWhoeverAsks) {
  ASSERT_EQ(Lease(kClient), "192.168.1.100");
  LeaseEntry* lease = state.leases.at(0);
  DhcpMessage release = Request(7, kClient).Build();
  EXPECT_EQ(Handle(release), 0);
  EXPECT_EQ(window.lines.back(), "item 00:0C:29:3A:4B:5C released");
  EXPECT_EQ(lease->allocatedAt, 0);
  EXPECT_EQ(lease->acknowledgedAt, 0);
  // Unlike a decline, a release clears only the two times and leaves the hardware address, so the
  // client is still found and gets the same address at its next discover.
  EXPECT_EQ(FindLeaseByMac(state.leases, release.chaddr, 6), lease);
  ASSERT_EQ(Lease(kClient), "192.168.1.100") << "the client gets its address back";

  Handle(release);
  window.lines.clear();
  DhcpMessage asks = Request(1, {2, 0, 0, 0, 0, 9}).AddressOption(50, "192.168.1.100").Build();
  ASSERT_GT(Handle(asks), 0);
  EXPECT_EQ(Dotted(asks.yiaddr), "192.168.1.100");
  // The third line, after the "Rcvd" line and the one that tells of the requested address.
  EXPECT_EQ(window.lines[2], "Request for 192.168.1.100 granted");
  EXPECT_EQ(ProbeCount(), 0);

  DhcpMessage stranger = Request(7, {2, 0, 0, 0, 0, 8}).Build();
  window = RecordingWindow();
  EXPECT_EQ(Handle(stranger), 0);
  EXPECT_EQ(window.lines.size(), 1u);
  // Still one entry: the second client took over the released one instead of adding its own, and a
  // release from a client without a lease adds nothing.
  EXPECT_EQ(state.leases.leaseCount(), 1);
}

// A hardware address of length 0 matched the first lease: such a client's
// request was acknowledged with another client's address, and its release
// cleared that lease.
TEST_F(HandleRequestTest, AShortHardwareAddressNeverReachesAnotherClientsLease) {
  ASSERT_EQ(Lease(kClient), "192.168.1.100");
  LeaseEntry* lease = state.leases.at(0);
  // The pointer refers to the live entry, so the times are copied now to be compared after the
  // packets.
  const int32_t allocatedAt = lease->allocatedAt, acknowledgedAt = lease->acknowledgedAt;
  window = RecordingWindow();
  // The chaddr bytes are still those of the client that holds the lease. Only the length of 0
  // keeps this packet from matching it.
  DhcpMessage request = Request(3, kClient).Hardware(32, 0).Build();
  EXPECT_EQ(Handle(request), 0);
  EXPECT_EQ(window.lines.back(), "Hardware address too short (length was 0)");
  // Declines and releases get no answer in any case, so the zero length proves little here. The
  // unchanged times and hardware address below are the real check.
  for (uint8_t type : {4, 7}) {
    DhcpMessage forget =
        Request(type, kClient).Hardware(32, 0).AddressOption(50, "192.168.1.100").Build();
    EXPECT_EQ(Handle(forget), 0) << int(type);
  }
  EXPECT_EQ(lease->allocatedAt, allocatedAt);
  EXPECT_EQ(lease->acknowledgedAt, acknowledgedAt);
  EXPECT_TRUE(HasHardwareAddress(*lease));
}

// Every discover from such a client would take a new address until the
// pool is empty.
TEST_F(HandleRequestTest, AShortHardwareAddressIsNotAnswered) {
  // Lengths 0 to 5 are turned away for BOOTP, discover and request alike, 18 messages in all, and
  // none leaves an entry. Length 6 is the shortest that is answered.
  for (uint8_t type : {0, 1, 3}) {
    for (uint8_t hlen = 0; hlen < 6; ++hlen) {
      window = RecordingWindow();
      DhcpMessage message = Request(type, kClient).Hardware(1, hlen).Build();
      EXPECT_EQ(Handle(message), 0) << int(type) << "/" << int(hlen);
      ASSERT_EQ(window.lines.size(), 2u) << int(type) << "/" << int(hlen);
      EXPECT_EQ(window.lines[1], "Hardware address too short (length was " +
                                     std::to_string(hlen) + ")");
      EXPECT_EQ(window.leaseListRefreshes, 0);
    }
  }
  EXPECT_EQ(state.leases.leaseCount(), 0);
  DhcpMessage six = Request(1, kClient).Build();
  EXPECT_GT(Handle(six), 0);
}

// An all-zero hardware address is what an entry that no client holds
// keeps, so such a client's lease was never found: each of its discovers
// took a new entry, and six of them filled a pool of five.
TEST_F(HandleRequestTest, AnAllZeroHardwareAddressIsNotAnswered) {
  struct Case {
    const char* what;
    uint8_t hlen;
    std::initializer_list<uint8_t> chaddr;
    bool answered;
  };
  // Only the bytes that hlen covers count, and never more than the 16 of the field: a 7 in the
  // seventh byte does not help a client with hlen 6, and hlen 255 is judged on the field alone.
  const Case cases[] = {
      {"six zero bytes", 6, {0, 0, 0, 0, 0, 0}, false},
      {"zero within hlen, a byte after it", 6, {0, 0, 0, 0, 0, 0, 7}, false},
      {"sixteen zero bytes", 16, {}, false},
      {"hlen past the field, the field zero", 255, {}, false},
      {"the sixth byte set", 6, {0, 0, 0, 0, 0, 1}, true},
      {"the sixteenth byte set", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
  };
  for (const Case& c : cases) {
    for (uint8_t type : {0, 1, 3}) {
      // A new table for each message, so that a count of 1 can only come from this one.
      CreateLeaseTable(state.leases, 20);
      window = RecordingWindow();
      DhcpMessage message = Request(type, c.chaddr).Hardware(1, c.hlen).Build();
      const std::string what = std::string(c.what) + ", type " + std::to_string(type);
      if (!c.answered) {
        EXPECT_EQ(Handle(message), 0) << what;
        ASSERT_EQ(window.lines.size(), 2u) << what;
        EXPECT_EQ(window.lines[1], "Hardware address all zero") << what;
        EXPECT_EQ(window.leaseListRefreshes, 0) << what;
        EXPECT_EQ(state.leases.leaseCount(), 0) << what;
      } else if (type != 3) {  // a request finds no lease, and is not answered
        EXPECT_GT(Handle(message), 0) << what;
        EXPECT_EQ(state.leases.leaseCount(), 1) << what;
      }
    }
  }
}

// A lease acknowledged before its address became another client's fixed
// address would leave two clients on one address. Every request that would
// acknowledge it gets a nak, and the client loses the entry; a refused
// request gets no answer.
TEST_F(HandleRequestTest, ALeaseOnAnotherClientsFixedAddressEndsWithANak) {
  struct Case {
    const char* what;
    const char* ciaddr;
    const char* option54;
    const char* option50;
    bool nak;
  };
  const Case cases[] = {
      {"renewal: ciaddr, neither option", "192.168.1.100", nullptr, nullptr, true},
      {"asks for its lease", nullptr, nullptr, "192.168.1.100", true},
      {"another server, its own lease", nullptr, kOtherServer, "192.168.1.100", true},
      {"another server alone", nullptr, kOtherServer, nullptr, false},
      {"another address", nullptr, nullptr, "192.168.1.101", false},
  };
  for (const Case& c : cases) {
    Load(IniLines());
    // The two steps of Lease are written out here because the acknowledgement itself is needed:
    // its option 54 gives the server address that the nak must name.
    DhcpMessage discover = Request(1, kClient).Build();
    Handle(discover);
    DhcpMessage ack = Request(3, kClient).Build();
    const int32_t ackLength = Handle(ack);
    ASSERT_EQ(Dotted(ack.yiaddr), "192.168.1.100") << c.what;
    const std::vector<uint8_t> server = ReplyOptionsOf(ack, ackLength).at(54);
    // Only the file changes, with no Load after it, so the next Handle has to notice the new fixed
    // address by itself.
    sandbox.WriteIni("[DHCP]\n" + IniLines() + "02:00:00:00:00:0B=192.168.1.100\n");
    Request request(3, kClient);
    if (c.ciaddr) request.Ciaddr(c.ciaddr);
    if (c.option54) request.AddressOption(54, c.option54);
    if (c.option50) request.AddressOption(50, c.option50);
    DhcpMessage message = request.Build();
    // Text in the file field makes it visible that the nak clears it.
    CopyText(message.file, sizeof message.file, "the client's own file");
    const DhcpMessage received = message;
    window.lines.clear();
    const int32_t length = Handle(message);
    if (!c.nak) {
      EXPECT_EQ(length, 0) << c.what;
      EXPECT_NE(FindLeaseByMac(state.leases, received.chaddr, 6), nullptr) << c.what;
      continue;
    }
    // The 12 bytes are 3 for the message type, 6 for the server identifier, 1 for the end mark and
    // 2 of padding.
    ASSERT_EQ(length, kOptionsOffset + 12) << c.what;
    EXPECT_EQ(window.lines.back(),
              "Previously allocated address 192.168.1.100 is another client's fixed "
              "address: nak sent")
        << c.what;
    DhcpMessage expected = received;  // the request's header, as RFC 2131 has a nak
    expected.op = 2;
    expected.ciaddr = 0;
    std::memset(expected.sname, 0, sizeof expected.sname);
    std::memset(expected.file, 0, sizeof expected.file);
    EXPECT_EQ(std::memcmp(&message, &expected, kOptionsOffset), 0)
        << c.what << ": yiaddr " << Dotted(message.yiaddr) << ", siaddr "
        << Dotted(message.siaddr) << ", file \"" << message.file << "\"";
    EXPECT_EQ(std::vector<uint8_t>(message.options, message.options + 12),
              (std::vector<uint8_t>{53, 1, 6, 54, 4, server[0], server[1], server[2],
                                    server[3], 255, 0, 0}))
        << c.what;
    EXPECT_EQ(FindLeaseByMac(state.leases, received.chaddr, 6), nullptr) << c.what;
    EXPECT_EQ(Lease(kClient), "192.168.1.101") << c.what << ": the client starts over";
  }
}

// The line that tells of a fixed address over another client's lease comes
// once, at the request after the change, not at every request.
TEST_F(HandleRequestTest, AFixedAddressAddedOverALeaseIsLoggedOnce) {
  const std::initializer_list<uint8_t> fixedLater = {2, 0, 0, 0, 0, 0x0B};
  const std::initializer_list<uint8_t> fixedOwn = {2, 0, 0, 0, 0, 0x0C};
  ASSERT_EQ(Lease(kClient), "192.168.1.100");
  ASSERT_EQ(Lease(fixedOwn), "192.168.1.101");
  // The second added line gives a client the address it already leases. That is no conflict, so
  // the full list of lines below has no entry for it.
  sandbox.WriteIni("[DHCP]\n" + IniLines() + "02:00:00:00:00:0B=192.168.1.100\n" +
                   "02:00:00:00:00:0C=192.168.1.101\n");  // over its own lease
  window.lines.clear();
  DhcpMessage discover = Request(1, fixedLater).Build();
  ASSERT_EQ(Handle(discover), 300);
  EXPECT_EQ(Dotted(discover.yiaddr), "192.168.1.100");
  EXPECT_EQ(window.lines, (std::vector<std::string>{
                              "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac 02:00:00:00:00:0B",
                              "Fixed address 192.168.1.100 of 02:00:00:00:00:0B is leased "
                              "to 00:0C:29:3A:4B:5C, which gets a nak at its next request",
                              "02:00:00:00:00:0B: statically assigned to address "
                              "192.168.1.100"}));
  window.lines.clear();
  DhcpMessage request = Request(3, fixedLater).Build();
  ASSERT_EQ(Handle(request), 300);
  EXPECT_EQ(window.lines, (std::vector<std::string>{
                              "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac 02:00:00:00:00:0B"}));
  sandbox.WriteIni("[DHCP]\n" + IniLines() + "02:00:00:00:00:0B=192.168.1.100\n");
  window.lines.clear();
  DhcpMessage again = Request(3, fixedLater).Build();
  ASSERT_EQ(Handle(again), 300);
  EXPECT_EQ(window.lines.size(), 1u) << "another change, the same fixed address";
}

TEST_F(HandleRequestTest, OtherTypesGetNoAnswer) {
  for (uint8_t type : {2, 5, 6, 8, 9, 200}) {
    window = RecordingWindow();
    DhcpMessage message = Request(type, kClient).Build();
    EXPECT_EQ(Handle(message), 0) << int(type);
    // The lease list is refreshed even though nothing is sent.
    EXPECT_EQ(window.leaseListRefreshes, 1) << int(type);
  }
  EXPECT_EQ(window.lines.back(), "Rcvd Invalid Pkt Msg for IP 0.0.0.0, Mac 00:0C:29:3A:4B:5C");
}

TEST_F(HandleRequestTest, AnExhaustedPoolIsLoggedAndNotAnswered) {
  Load(AddressLine("IP_Pool", "192.168.1.100") + "PoolSize=1\n" +
       AddressLine("Mask", "255.255.255.0"));
  Lease(kClient);
  window.lines.clear();
  // The only address is leased, and its probe is answered, so there is nothing left to offer the
  // second client.
  ScriptProbe("192.168.1.100", {ProbeOutcome::kAnswered});
  DhcpMessage message = Request(1, {2, 0, 0, 0, 0, 2}).Build();
  EXPECT_EQ(Handle(message), 0);
  EXPECT_EQ(window.lines.back(),
            "no more address or address previously allocated by another server");
}

}  // namespace
