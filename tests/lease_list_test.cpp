/*
 * Turns a lease table into the rows of a list and checks order and text: the snapshot holds the
 * entries highest address first, and each is then formatted into text cells. Times go in as local
 * calendar times, so the expected texts do not depend on the time zone.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/text.h"
#include "leases/lease_table.h"
#include "core/lease_list.h"

namespace {

// The calendar time of a local date and time this year.
int32_t LocalTime(int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = 126;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // With -1, mktime works out itself whether daylight saving applies; a fixed 0 would shift summer
  // times by an hour in zones that have it.
  local.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&local));
}

std::string Formatted(int32_t seconds) {
  char text[24];
  FormatLeaseTime(seconds, text, sizeof text);
  return text;
}

TEST(LeaseList, TimesShowMonthDayAndTimeOfDay) {
  EXPECT_EQ(Formatted(LocalTime(12, 31, 23, 59, 59)), "12/31 23:59:59");
  EXPECT_EQ(Formatted(LocalTime(1, 1, 0, 0, 0)), "01/01 00:00:00");
  EXPECT_EQ(Formatted(LocalTime(3, 5, 9, 7, 3)), "03/05 09:07:03");
}

TEST(LeaseList, RowsShowTheHighestAddressFirst) {
  LeaseTable table;
  ASSERT_TRUE(CreateLeaseTable(table, 10));
  const uint8_t shortMac[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  const uint8_t longMac[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const char* ip : {"192.168.0.11", "192.168.0.10", "192.168.0.12"})
    StoreLease(table, nullptr, ParseAddress(ip), longMac, 16);
  LeaseEntry* offered = StoreLease(table, nullptr, ParseAddress("192.168.0.9"), shortMac, 4);
  table.at(1)->acknowledgedAt = LocalTime(6, 1, 12, 0, 0);

  const std::vector<LeaseEntry> rows = LeaseListSnapshot(table);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> addresses;
  for (const LeaseEntry& row : rows) addresses.push_back(FormatLeaseRow(row).cells[1]);
  EXPECT_EQ(addresses, (std::vector<std::string>{"192.168.0.12", "192.168.0.11",
                                                 "192.168.0.10", "192.168.0.9"}));
  const LeaseListRow last = FormatLeaseRow(rows[3]);
  // A four-byte address is filled up with zeros to six; a sixteen-byte one shows its first six.
  EXPECT_STREQ(last.cells[2], "AA:BB:CC:DD:00:00");
  EXPECT_STREQ(last.cells[3], "") << "only offered";
  EXPECT_EQ(last.cells[0], Formatted(offered->allocatedAt));
  EXPECT_STREQ(FormatLeaseRow(rows[0]).cells[2], "01:02:03:04:05:06");
  EXPECT_STREQ(FormatLeaseRow(rows[2]).cells[3], "06/01 12:00:00");
  CreateLeaseTable(table, 0);
}

}  // namespace
