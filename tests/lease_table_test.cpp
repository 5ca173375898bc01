#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "leases/lease_table.h"
#include "tests/recording_window.h"

namespace {

// Sixteen bytes of which the first six serve as a short address, so one client can be stored or
// looked up with either length.
const uint8_t kMacA[16] = {0x00, 0x0C, 0x29, 0x3A, 0x4B, 0x5C, 1, 2,
                           3,    4,    5,    6,    7,    8,    9, 10};
const uint8_t kMacB[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};

uint32_t Ip(const char* text) { return ParseAddress(text); }

// Reads the entries by index, so the result shows the table's own order.
std::vector<std::string> TableAddresses(const LeaseTable& table) {
  std::vector<std::string> addresses;
  for (int32_t i = 0; i < table.leaseCount(); ++i)
    addresses.push_back(FormatAddress(table.at(i)->ip).text);
  return addresses;
}

class LeaseTableTest : public ::testing::Test {
 protected:
  // A failed assertion here also keeps the test body from running on a table without room.
  void SetUp() override { ASSERT_TRUE(CreateLeaseTable(table, 50)); }

  LeaseTable table;
};

TEST_F(LeaseTableTest, KeepsAddressesInHostOrder) {
  for (const char* ip : {"10.0.0.10", "10.0.0.9", "10.0.1.0", "10.0.0.255",
                         "11.0.0.0", "10.255.255.255"})
    StoreLease(table, nullptr, Ip(ip), kMacB, 6);
  EXPECT_EQ(TableAddresses(table),
            (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.255",
                                      "10.0.1.0", "10.255.255.255",
                                      "11.0.0.0"}));
}

TEST_F(LeaseTableTest, ComparisonIsAStrictOrderAndTracesEachCall) {
  RecordingWindow window;
  table.orderTrace = &window;
  window.LogThreshold = 25;
  LeaseEntry low{Ip("10.0.0.9"), {}, 0, 0};
  LeaseEntry high{Ip("10.0.0.10"), {}, 0, 0};
  EXPECT_EQ(CompareLeases(table, low, high), -1);
  EXPECT_EQ(CompareLeases(table, high, low), 1);
  EXPECT_EQ(CompareLeases(table, low, low), 0);
  EXPECT_EQ(window.lines,
            (std::vector<std::string>{"0A000009 < 0A00000A",
                                      "0A00000A > 0A000009",
                                      "0A000009 > 0A000009"}));
}

TEST_F(LeaseTableTest, StoringFillsTheEntryAndRefillingForgetsTheOldClient) {
  // Taken before the store, so the entry's time can be checked against it without knowing the
  // exact second.
  const int32_t before = static_cast<int32_t>(std::time(nullptr));
  LeaseEntry* entry = StoreLease(table, nullptr, Ip("192.168.0.100"), kMacA, 6);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::memcmp(entry->mac, kMacA, 6), 0);
  for (int i = 6; i < 16; ++i) EXPECT_EQ(entry->mac[i], 0) << i;
  EXPECT_GE(entry->allocatedAt, before);
  EXPECT_EQ(entry->acknowledgedAt, 0);

  // A mark of the old client that the refill has to clear; otherwise the new client would seem to
  // be acknowledged already.
  entry->acknowledgedAt = 12345;
  // Passing an existing entry reuses it in place: the same pointer comes back and the count stays
  // 1. The index must lose the old address as well, or the old client would be led to the new
  // client's entry.
  LeaseEntry* refilled = StoreLease(table, entry, entry->ip, kMacB, 6);
  EXPECT_EQ(refilled, entry);
  EXPECT_EQ(table.leaseCount(), 1);
  EXPECT_EQ(std::memcmp(entry->mac, kMacB, 6), 0);
  for (int i = 6; i < 16; ++i) EXPECT_EQ(entry->mac[i], 0) << i;
  EXPECT_EQ(entry->acknowledgedAt, 0);
  EXPECT_EQ(FindLeaseByMac(table, kMacB, 6), entry);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 6), nullptr) << "the old client is gone";

  // The length of 20 is larger than both the entry's field and the source array, so the store has
  // to stop at sixteen bytes.
  LeaseEntry* sixteen = StoreLease(table, nullptr, Ip("192.168.0.101"), kMacA, 20);
  EXPECT_EQ(std::memcmp(sixteen->mac, kMacA, 16), 0);
}

TEST_F(LeaseTableTest, FindsByHardwareAddressPrefix) {
  StoreLease(table, nullptr, Ip("10.0.0.1"), kMacB, 6);
  LeaseEntry* a = StoreLease(table, nullptr, Ip("10.0.0.2"), kMacA, 16);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 6), a) << "first six of sixteen agree";
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 16), a);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 20), a) << "compares at most sixteen";
  uint8_t other[16];
  std::memcpy(other, kMacA, 16);
  // Differs from the stored address only in its last byte, so a search over six bytes still
  // matches and one over all sixteen does not.
  other[15] = 0x77;
  EXPECT_EQ(FindLeaseByMac(table, other, 6), a);
  EXPECT_EQ(FindLeaseByMac(table, other, 16), nullptr);
}

// A length of 0 compared no bytes and matched the first entry, whoever held
// it; 1 to 5 matched any entry sharing the prefix.
TEST_F(LeaseTableTest, ShortHardwareAddressesFindNoLease) {
  StoreLease(table, nullptr, Ip("10.0.0.1"), kMacB, 6);
  StoreLease(table, nullptr, Ip("10.0.0.2"), kMacA, 16);
  for (uint32_t length = 0; length < 6; ++length) {
    EXPECT_EQ(FindLeaseByMac(table, kMacB, length), nullptr) << length;
    EXPECT_EQ(FindLeaseByMac(table, kMacA, length), nullptr) << length;
  }
}

TEST_F(LeaseTableTest, AnEntryWithoutHardwareAddressIsNeverFoundByIt) {
  const uint8_t zeros[16] = {};
  // An address of zeros is the same as none, so the entry holds its IP address but must not turn
  // up for a client that sends zeros.
  StoreLease(table, nullptr, Ip("10.0.0.1"), zeros, 6);
  EXPECT_EQ(FindLeaseByMac(table, zeros, 6), nullptr);
  EXPECT_EQ(FindLeaseByMac(table, zeros, 16), nullptr);
  EXPECT_FALSE(HasHardwareAddress(*table.at(0)));

  // Zeros in the first six bytes alone are still an address.
  uint8_t late[16] = {};
  late[9] = 0x42;
  LeaseEntry* sixteen = StoreLease(table, nullptr, Ip("10.0.0.3"), late, 16);
  EXPECT_TRUE(HasHardwareAddress(*sixteen));
  EXPECT_EQ(FindLeaseByMac(table, late, 16), sixteen);
}

TEST_F(LeaseTableTest, ForgettingTheHolderKeepsTheAddressHeld) {
  LeaseEntry* entry = StoreLease(table, nullptr, Ip("10.0.0.4"), kMacA, 16);
  entry->acknowledgedAt = 500;
  ForgetLeaseHolder(table, entry);
  EXPECT_EQ(table.leaseCount(), 1);
  // The entry stays in the table without a client, so the address still counts as held.
  EXPECT_EQ(FindLeaseByAddress(table, Ip("10.0.0.4"), false), entry);
  EXPECT_FALSE(HasHardwareAddress(*entry));
  EXPECT_EQ(entry->allocatedAt, 0);
  EXPECT_EQ(entry->acknowledgedAt, 0);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 6), nullptr);
  EXPECT_TRUE(table.byMac.empty()) << "gone from the index";

  StoreLease(table, entry, entry->ip, kMacB, 6);  // reused for another client
  EXPECT_EQ(FindLeaseByMac(table, kMacB, 6), entry);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 6), nullptr);
}

TEST_F(LeaseTableTest, FindsByAddressAcknowledgedOrNot) {
  LeaseEntry* entry = StoreLease(table, nullptr, Ip("10.0.0.5"), kMacB, 6);
  entry->acknowledgedAt = 100;
  EXPECT_EQ(FindLeaseByAddress(table, Ip("10.0.0.5"), false), entry);
  // With true as the last argument only an entry that is not yet acknowledged is found; with false
  // the acknowledgement does not matter.
  EXPECT_EQ(FindLeaseByAddress(table, Ip("10.0.0.5"), true), nullptr);
  entry->acknowledgedAt = 0;
  EXPECT_EQ(FindLeaseByAddress(table, Ip("10.0.0.5"), true), entry);
  EXPECT_EQ(FindLeaseByAddress(table, Ip("10.0.0.6"), false), nullptr);
}

TEST_F(LeaseTableTest, ResizeKeepsTheLowestAddresses) {
  // Stores .130 down to .101, all with one hardware address. The reversed order shows that a
  // resize goes by address and not by age: shrinking to 20 keeps .101 to .120.
  for (int i = 30; i > 0; --i) {
    const std::string ip = "192.168.0." + std::to_string(100 + i);
    StoreLease(table, nullptr, Ip(ip.c_str()), kMacB, 6);
  }
  ASSERT_TRUE(ResizeLeaseTable(table, 40));
  EXPECT_EQ(table.leaseCount(), 30) << "growing keeps every lease";
  ASSERT_TRUE(ResizeLeaseTable(table, 20));
  EXPECT_EQ(table.leaseCount(), 20);
  EXPECT_EQ(TableAddresses(table).front(), "192.168.0.101");
  EXPECT_EQ(TableAddresses(table).back(), "192.168.0.120");
  EXPECT_EQ(FindLeaseByMac(table, kMacB, 6), table.at(0)) << "the lowest match";
  // The second argument is a limit on the number of leases, applied besides the room obtained.
  // With 20 leases held, a limit of 20 is reached, and one of 21 does not help while the table has
  // room for 20.
  EXPECT_FALSE(LeaseTableHasRoom(table, 20));
  EXPECT_FALSE(LeaseTableHasRoom(table, 21)) << "room is what was obtained";
  ASSERT_TRUE(ResizeLeaseTable(table, 0));
  EXPECT_EQ(table.leaseCount(), 0);
}

TEST_F(LeaseTableTest, AClientDroppedByAResizeIsNoLongerFound) {
  uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0};
  for (uint8_t n = 1; n <= 5; ++n) {
    mac[5] = n;
    const std::string ip = "192.168.0." + std::to_string(100 + n);
    StoreLease(table, nullptr, Ip(ip.c_str()), mac, 6);
  }
  ASSERT_TRUE(ResizeLeaseTable(table, 3));
  // Dropped entries must leave the index too; one left behind would lead a search to an entry that
  // is no longer there.
  EXPECT_EQ(table.byMac.size(), 3u);
  for (uint8_t n = 1; n <= 5; ++n) {
    mac[5] = n;
    LeaseEntry* found = FindLeaseByMac(table, mac, 6);
    if (n <= 3) {
      ASSERT_NE(found, nullptr) << int(n);
      // Hardware and IP addresses rise together from n = 1, so client n sits at index n - 1.
      EXPECT_EQ(found, table.at(n - 1)) << int(n);
    } else {
      EXPECT_EQ(found, nullptr) << int(n);
    }
  }
}

TEST_F(LeaseTableTest, FirstMatchByHardwareAddressIsTheLowestAddress) {
  StoreLease(table, nullptr, Ip("10.0.0.9"), kMacA, 6);
  // Stored second but with the lower address. The search must return it, so the choice follows the
  // address and not the order of storing.
  LeaseEntry* low = StoreLease(table, nullptr, Ip("10.0.0.3"), kMacA, 16);
  StoreLease(table, nullptr, Ip("10.0.0.5"), kMacB, 6);
  EXPECT_EQ(FindLeaseByMac(table, kMacA, 6), low);
}

TEST_F(LeaseTableTest, LowestFreePoolAddressSkipsEveryHeldAddress) {
  struct Case {
    std::vector<const char*> held;
    const char* from;
    const char* expected;  // "none" when the pool has no free address there
  };
  const Case cases[] = {
      {{}, "192.168.0.100", "192.168.0.100"},
      {{"192.168.0.100", "192.168.0.101"}, "192.168.0.100", "192.168.0.102"},
      {{"192.168.0.100", "192.168.0.101", "192.168.0.103"}, "192.168.0.100",
       "192.168.0.102"},
      {{"192.168.0.101"}, "192.168.0.100", "192.168.0.100"},
      // table left below a raised pool start do not hide a held start.
      {{"192.168.0.90", "192.168.0.100", "192.168.0.101"}, "192.168.0.100",
       "192.168.0.102"},
      {{"192.168.0.90", "192.168.0.99"}, "192.168.0.100", "192.168.0.100"},
      {{"192.168.0.100", "192.168.0.102", "192.168.1.0"}, "192.168.0.100",
       "192.168.0.101"},
      // From a later address on.
      {{"192.168.0.100", "192.168.0.102"}, "192.168.0.101", "192.168.0.101"},
      {{"192.168.0.100", "192.168.0.102", "192.168.0.103"}, "192.168.0.102",
       "192.168.0.104"},
      {{}, "192.168.0.109", "192.168.0.109"},
      {{"192.168.0.108", "192.168.0.109"}, "192.168.0.108", "none"},
      {{}, "192.168.0.110", "none"},
      {{}, "192.168.0.99", "none"},
  };
  for (const Case& c : cases) {
    // Creating the table again empties it, so no held address carries over from the case before.
    CreateLeaseTable(table, 50);
    for (const char* ip : c.held) StoreLease(table, nullptr, Ip(ip), kMacB, 6);
    uint32_t address = 0;
    const bool found =
        LowestFreePoolAddress(table, Ip("192.168.0.100"), 10, Ip(c.from), &address);
    // The address is used only when one was found.
    EXPECT_EQ(found ? FormatAddress(address).text : std::string("none"), c.expected)
        << c.held.size() << " held, from " << c.from;
  }
  CreateLeaseTable(table, 50);
  for (int i = 0; i < 10; ++i) {
    const std::string ip = "192.168.0." + std::to_string(100 + i);
    StoreLease(table, nullptr, Ip(ip.c_str()), kMacB, 6);
  }
  uint32_t address;
  EXPECT_FALSE(LowestFreePoolAddress(table, Ip("192.168.0.100"), 10, Ip("192.168.0.100"),
                                     &address))
      << "a full pool";
  EXPECT_FALSE(LowestFreePoolAddress(table, Ip("192.168.0.100"), 0, Ip("192.168.0.100"),
                                     &address))
      << "no pool";
}

TEST_F(LeaseTableTest, ARoomThatCannotBeHadTakesNoLease) {
  EXPECT_FALSE(CreateLeaseTable(table, -5));
  // After a failed create there is no room at all, however high the limit that is asked about.
  EXPECT_FALSE(LeaseTableHasRoom(table, 10));
  EXPECT_FALSE(CreateLeaseTable(table, INT32_MAX)) << "byte count past 32 bits";
  EXPECT_FALSE(LeaseTableHasRoom(table, INT32_MAX));
  // A failed create does not spoil the table: a later one with a usable size works.
  EXPECT_TRUE(CreateLeaseTable(table, 3));
  EXPECT_TRUE(LeaseTableHasRoom(table, 3));
  EXPECT_FALSE(LeaseTableHasRoom(table, 0));
}

TEST_F(LeaseTableTest, DumpsOneLinePerEntryAtLevelFifteen) {
  RecordingWindow window;
  LogLeaseTable(table, window);
  LeaseEntry* entry = StoreLease(table, nullptr, Ip("10.0.0.7"), kMacA, 16);
  entry->acknowledgedAt = 1;
  LeaseEntry* released = StoreLease(table, nullptr, Ip("10.0.0.8"), kMacB, 6);
  // Zero marks the entry as released; its age is then counted from the epoch, which makes it the
  // current time in seconds.
  released->allocatedAt = 0;
  LogLeaseTable(table, window);
  EXPECT_TRUE(window.lines.empty()) << "level 15 is above the threshold";

  // A line at level 15 passes once the threshold is 15, so the limit itself is included.
  window.LogThreshold = 15;
  LogLeaseTable(table, window);
  ASSERT_EQ(window.lines.size(), 2u);
  // A search that may match only at position 0 tests the beginning of the line. Of the sixteen
  // stored bytes the dump shows the first six.
  EXPECT_EQ(window.lines[0].rfind("Item 0: IP 10.0.0.7, Mac 00:0C:29:3A:4B:5C, Age ", 0), 0u)
      << window.lines[0];
  EXPECT_NE(window.lines[0].find(" sec, Ack"), std::string::npos);
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  const std::string prefix = "Item 1: IP 10.0.0.8, Mac 02:00:00:00:00:0B, Age ";
  ASSERT_EQ(window.lines[1].rfind(prefix, 0), 0u) << window.lines[1];
  // Reading a number stops at the first character that is no digit, so the text after the age does
  // no harm.
  const long age = std::stol(window.lines[1].substr(prefix.size()));
  // The clock may move on between the dump and the reading of the time, so two seconds of
  // difference are allowed.
  EXPECT_LE(std::labs(age - now), 2) << "a released entry is as old as the epoch";
  EXPECT_NE(window.lines[1].find(" sec, Nak"), std::string::npos);
}

}  // namespace
