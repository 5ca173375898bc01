#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "config/settings.h"
#include "leases/allocation.h"
#include "leases/lease_table.h"
#include "service/text.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace {

uint32_t Ip(const char* text) { return ParseAddress(text); }
std::string Dotted(uint32_t ip) { return FormatAddress(ip).text; }

// The ini line of an address setting: its stored number.
std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// Client n's hardware address.
std::vector<uint8_t> Mac(uint8_t n) { return {0x02, 0, 0, 0, 0, n}; }

class AllocateAddressTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    LoadPool(10);
  }
  void LoadPool(int size) {
    Load(AddressLine("IP_Pool", "192.168.0.100") +
         "PoolSize=" + std::to_string(size) + "\n" +
         AddressLine("Mask", "255.255.255.0"));
  }
  LeaseEntry* Allocate(uint8_t client, const char* requested = "0.0.0.0",
                       uint32_t length = 6) {
    return AllocateAddress(window.handle(), Ip(requested), Mac(client).data(),
                           length);
  }
  std::string AllocatedIp(uint8_t client, const char* requested = "0.0.0.0") {
    LeaseEntry* entry = Allocate(client, requested);
    return entry == nullptr ? "none" : Dotted(entry->ip);
  }
  void FillPool(int32_t acknowledgedAt) {
    for (uint8_t client = 1; client <= 10; ++client)
      Allocate(client)->acknowledgedAt = acknowledgedAt;
  }
};

TEST_F(AllocateAddressTest, NewClientsTakeTheLowestFreePoolAddressUnprobed) {
  EXPECT_EQ(AllocatedIp(1), "192.168.0.100");
  EXPECT_EQ(AllocatedIp(2), "192.168.0.101");
  EXPECT_EQ(ProbeCount(), 0);
  CreateLeaseTable(10);
  StoreLease(nullptr, Ip("192.168.0.101"), Mac(8).data(), 6);
  StoreLease(nullptr, Ip("192.168.0.103"), Mac(9).data(), 6);
  EXPECT_EQ(AllocatedIp(3), "192.168.0.100");
  EXPECT_EQ(AllocatedIp(4), "192.168.0.102");
}

TEST_F(AllocateAddressTest, AClientKeepsItsLeaseWhateverItAsksFor) {
  LeaseEntry* first = Allocate(1);
  first->acknowledgedAt = 777;
  EXPECT_EQ(Allocate(1, "192.168.0.105"), first);
  EXPECT_EQ(first->acknowledgedAt, 777) << "its acknowledgement stays";
  first->allocatedAt = first->acknowledgedAt = 0;  // released
  EXPECT_EQ(Allocate(1), first);
  EXPECT_GT(first->allocatedAt, 0);
  EXPECT_EQ(ProbeCount(), 0);
}

TEST_F(AllocateAddressTest, APreviousLeaseOutsideAChangedPoolIsStillGiven) {
  LeaseEntry* first = Allocate(1);
  Settings.poolStart = Ip("10.0.0.1");
  EXPECT_EQ(Allocate(1), first);
  EXPECT_EQ(AllocatedIp(2), "10.0.0.1");
}

TEST_F(AllocateAddressTest, ShortHardwareAddressesNeverFindTheirLease) {
  EXPECT_EQ(Dotted(Allocate(1, "0.0.0.0", 4)->ip), "192.168.0.100");
  EXPECT_EQ(Dotted(Allocate(1, "0.0.0.0", 4)->ip), "192.168.0.101");
}

TEST_F(AllocateAddressTest, ARequestedFreeAddressIsGivenAfterTwoSilentProbes) {
  EXPECT_EQ(AllocatedIp(1, "192.168.0.107"), "192.168.0.107");
  EXPECT_EQ(ProbesOf("192.168.0.107"), 2);

  ScriptProbe("192.168.0.108", {3});
  EXPECT_EQ(AllocatedIp(2, "192.168.0.108"), "192.168.0.100") << "answers at once";
  ScriptProbe("192.168.0.109", {ProbeTimeout, ProbeAccessDenied});
  EXPECT_EQ(AllocatedIp(3, "192.168.0.109"), "192.168.0.101")
      << "a probe error counts as in use";
  EXPECT_EQ(ProbesOf("192.168.0.109"), 2);
}

TEST_F(AllocateAddressTest, RequestsOutsideThePoolOrForAHeldAddressFallThrough) {
  EXPECT_EQ(AllocatedIp(1, "192.168.0.110"), "192.168.0.100") << "past the pool";
  EXPECT_EQ(AllocatedIp(2, "192.168.0.99"), "192.168.0.101");
  Leases.at(0)->acknowledgedAt = 5;
  EXPECT_EQ(AllocatedIp(3, "192.168.0.100"), "192.168.0.102") << "acknowledged";
  EXPECT_EQ(ProbeCount(), 0);
}

TEST_F(AllocateAddressTest, AnOfferedAddressIsGrantedToTheClientAskingForIt) {
  LeaseEntry* offered = Allocate(1);
  LeaseEntry* granted = Allocate(2, "192.168.0.100");
  EXPECT_EQ(granted, offered);
  EXPECT_EQ(granted->mac[5], 2);
  EXPECT_EQ(ProbeCount(), 0);
  EXPECT_EQ(window.lines, std::vector<std::string>{"Request for 192.168.0.100 granted"});
}

TEST_F(AllocateAddressTest, AFullPoolReusesAStaleSilentOffer) {
  FillPool(0);
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  Leases.at(4)->allocatedAt = now - 120;
  EXPECT_EQ(AllocatedIp(11), "none") << "120 seconds is not stale yet";
  Leases.at(4)->allocatedAt = now - 121;
  LeaseEntry* reused = Allocate(11);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(Dotted(reused->ip), "192.168.0.104");
  EXPECT_EQ(reused->mac[5], 11);
  EXPECT_EQ(ProbesOf("192.168.0.104"), 3);
}

TEST_F(AllocateAddressTest, AFullPoolReusesTheOldestSilentAcknowledgedLease) {
  FillPool(1000);
  Leases.at(6)->acknowledgedAt = 400;
  Leases.at(3)->acknowledgedAt = 400;
  Leases.at(8)->acknowledgedAt = 300;
  ScriptProbe("192.168.0.108", {ProbeTimeout, 2});  // the oldest answers
  EXPECT_EQ(AllocatedIp(11), "192.168.0.103") << "of two equal, the lower";
}

TEST_F(AllocateAddressTest, AFullPoolWhoseAddressesAllAnswerGivesNothing) {
  FillPool(1);
  for (int i = 0; i < 10; ++i) {
    const std::string ip = "192.168.0." + std::to_string(100 + i);
    ScriptProbe(ip.c_str(), {ProbeTimeout, ProbeTimeout, 1});
  }
  EXPECT_EQ(AllocatedIp(12), "none");
  EXPECT_EQ(ProbeCount(), 30) << "every lease was probed three times";
}

TEST_F(AllocateAddressTest, NoPoolGivesNothing) {
  LoadPool(0);
  EXPECT_EQ(AllocatedIp(1), "none");
  EXPECT_EQ(AllocatedIp(1, "192.168.0.100"), "none");
}

TEST_F(AllocateAddressTest, ATableThatCouldNotBeSizedTakesNoLease) {
  LoadPool(-1);
  ASSERT_EQ(window.alerts.size(), 1u);
  Settings.poolSize = 10;  // as if the pool could be had, but not the table
  EXPECT_EQ(AllocatedIp(1), "none");
  EXPECT_EQ(AllocatedIp(1, "192.168.0.105"), "none");
  EXPECT_EQ(Leases.leaseCount(), 0);
}

class LookupStaticAddressTest : public ServiceTest {};

TEST_F(LookupStaticAddressTest, FindsFixedAddressesOfEthernetClients) {
  Load("00:0C:29:3A:4B:5C=192.168.1.50\n02:00:00:00:00:07=not an address\n");
  struct Case {
    uint8_t htype, hlen, last;
    const char* expected;
  };
  const Case cases[] = {
      {1, 6, 0x5C, "192.168.1.50"},    {6, 6, 0x5C, "192.168.1.50"},
      {1, 16, 0x5C, "255.255.255.255"}, {2, 6, 0x5C, "255.255.255.255"},
      {1, 6, 0x5D, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    const DhcpMessage message =
        Request(1, {0x00, 0x0C, 0x29, 0x3A, 0x4B, c.last}).Hardware(c.htype, c.hlen).Build();
    EXPECT_EQ(Dotted(LookupStaticAddress(message)), c.expected)
        << int(c.htype) << "/" << int(c.hlen) << "/" << int(c.last);
  }
  const DhcpMessage bad = Request(1, {2, 0, 0, 0, 0, 7}).Build();
  EXPECT_EQ(LookupStaticAddress(bad), 0xFFFFFFFFu);
}

}  // namespace
