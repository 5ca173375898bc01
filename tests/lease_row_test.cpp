// The lease file's form: rows and their lines, the header, and what the
// text of a whole file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "lease_file/lease_load.h"
#include "lease_file/lease_row.h"

namespace {

// Builds an expected row from plain values. The defaults give a leased row without a host name or
// an offer time; an allocatedAt of 0 stands for no offer time and is written as an empty
// user_context column.
LeaseRow Row(const char* address, std::vector<uint8_t> hardware, uint32_t valid,
             int64_t expire, std::string hostname = "", int state = kLeaseStateLeased,
             int64_t allocatedAt = 0) {
  LeaseRow row;
  row.address = ParseAddress(address);
  // std::copy checks no bounds, so the caller must pass no more bytes than row.hardware holds. The
  // longest address given here has 16.
  std::copy(hardware.begin(), hardware.end(), row.hardware);
  row.hardwareLength = static_cast<uint8_t>(hardware.size());
  row.validLifetime = valid;
  row.expire = expire;
  row.hostname = std::move(hostname);
  row.state = state;
  row.allocatedAt = allocatedAt;
  return row;
}

// Given in upper case here, but rows are written with lower-case hex, so the expected lines show
// 00:0c:29:3a:4b:5c.
const std::vector<uint8_t> kMac = {0x00, 0x0C, 0x29, 0x3A, 0x4B, 0x5C};

// Writes the row in Pelmora's own 11 columns, line end included. It serves both as the value under
// test and as the readable form of a row in failure messages.
std::string Describe(const LeaseRow& row) {
  return FormatLeaseRow(row, PelmoraLeaseLayout());
}

// The eleven columns count from 0: address is 0, hwaddr 1, valid_lifetime 3, expire 4, hostname 8,
// state 9 and user_context 10. The tests below pick columns by these numbers. The array ends in a
// line end and a zero byte, so sizeof kHeader - 2 is the length of the header text alone.
const char kHeader[] =
    "address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,fqdn_rev,hostname,"
    "state,user_context\n";

TEST(LeaseRowForm, HeaderIsKeasOwn) {
  EXPECT_EQ(FormatLeaseHeader(PelmoraLeaseLayout()), kHeader);
}

// Each row as Pelmora writes it, and read back the same.
TEST(LeaseRowForm, RowsAndTheirLines) {
  struct Case {
    const char* what;
    LeaseRow row;
    const char* line;
  };
  // Columns that a row has no value for are fixed: client_id is empty, subnet_id 1 and both fqdn
  // flags 0. An escape is &#x and two hex digits, so a comma becomes &#x2c. The & itself is
  // escaped too: the name x&#x2cy is written x&#x26#x2cy, and decoding it once gives x&#x2cy
  // again, not a comma. Names that hold odd bytes are given with their length, 11 or 3, because a
  // plain C string would end at a zero byte.
  const Case cases[] = {
      {"a lease with its host name and offer time",
       Row("10.0.0.5", kMac, 86400, 1766086400, "host-a", kLeaseStateLeased, 1766000000),
       "10.0.0.5,00:0c:29:3a:4b:5c,,86400,1766086400,1,0,0,host-a,0,"
       "{\"pelmora-allocated\":1766000000}\n"},
      {"no host name, no offer time",
       Row("192.168.1.100", kMac, 3600, 1000003600),
       "192.168.1.100,00:0c:29:3a:4b:5c,,3600,1000003600,1,0,0,,0,\n"},
      {"a 16-byte hardware address",
       Row("10.0.0.6", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAB}, 60, 120),
       "10.0.0.6,ff:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:ab,,60,120,1,0,0,,0,\n"},
      {"a one-byte hardware address", Row("10.0.0.7", {0x0A}, 60, 120),
       "10.0.0.7,0a,,60,120,1,0,0,,0,\n"},
      {"declined: no client holds it",
       Row("10.0.0.8", {}, 86400, 1766086400, "", kLeaseStateDeclined),
       "10.0.0.8,,,86400,1766086400,1,0,0,,1,\n"},
      {"expired and reclaimed", Row("10.0.0.9", kMac, 86400, 1766086400, "", kLeaseStateReclaimed),
       "10.0.0.9,00:0c:29:3a:4b:5c,,86400,1766086400,1,0,0,,2,\n"},
      {"a lifetime of 0 ends the lease", Row("10.0.0.10", kMac, 0, 1766000000),
       "10.0.0.10,00:0c:29:3a:4b:5c,,0,1766000000,1,0,0,,0,\n"},
      {"a deleted address without a hardware address", Row("10.0.0.11", {}, 0, 0),
       "10.0.0.11,,,0,0,1,0,0,,0,\n"},
      {"commas, '&', control and non-ASCII bytes of a host name are escaped",
       Row("10.0.0.12", kMac, 60, 120, std::string("a,b&c\x01\x7f\xc3\xa9 d", 11)),
       "10.0.0.12,00:0c:29:3a:4b:5c,,60,120,1,0,0,a&#x2cb&#x26c&#x01&#x7f&#xc3&#xa9 d,0,\n"},
      {"a host name holding an escape's text reads back as it was",
       Row("10.0.0.13", kMac, 60, 120, "x&#x2cy"),
       "10.0.0.13,00:0c:29:3a:4b:5c,,60,120,1,0,0,x&#x26#x2cy,0,\n"},
      {"an escape that ends the host name", Row("10.0.0.15", kMac, 60, 120, "tail,"),
       "10.0.0.15,00:0c:29:3a:4b:5c,,60,120,1,0,0,tail&#x2c,0,\n"},
      {"a quote anywhere in a host name, for a spreadsheet's quoted fields",
       Row("10.0.0.16", kMac, 60, 120, "\"pc \"x\""),
       "10.0.0.16,00:0c:29:3a:4b:5c,,60,120,1,0,0,&#x22pc &#x22x&#x22,0,\n"},
      {"a host name that a spreadsheet would take for a formula",
       Row("10.0.0.17", kMac, 60, 120, "=cmd|' /C calc'!A0"),
       "10.0.0.17,00:0c:29:3a:4b:5c,,60,120,1,0,0,&#x3dcmd|' /C calc'!A0,0,\n"},
      {"a leading '+'", Row("10.0.0.18", kMac, 60, 120, "+1=a"),
       "10.0.0.18,00:0c:29:3a:4b:5c,,60,120,1,0,0,&#x2b1=a,0,\n"},
      {"a leading '-'", Row("10.0.0.19", kMac, 60, 120, "-a+b"),
       "10.0.0.19,00:0c:29:3a:4b:5c,,60,120,1,0,0,&#x2da+b,0,\n"},
      {"a leading '@'; past the first byte these stay",
       Row("10.0.0.20", kMac, 60, 120, "@a-b@c=d"),
       "10.0.0.20,00:0c:29:3a:4b:5c,,60,120,1,0,0,&#x40a-b@c=d,0,\n"},
      {"a zero byte in a host name", Row("10.0.0.14", kMac, 60, 120, std::string("a\0b", 3)),
       "10.0.0.14,00:0c:29:3a:4b:5c,,60,120,1,0,0,a&#x00b,0,\n"},
      {"the highest numbers",
       Row("223.255.255.254", kMac, 4294967295u, 9223372036854775807, "", kLeaseStateReleased,
           9223372036854775807),
       "223.255.255.254,00:0c:29:3a:4b:5c,,4294967295,9223372036854775807,1,0,0,,3,"
       "{\"pelmora-allocated\":9223372036854775807}\n"},
  };
  for (const Case& c : cases) {
    // Formatting and parsing are checked against the same literal line. A round trip alone would
    // also pass if both sides shared the same mistake.
    EXPECT_EQ(Describe(c.row), c.line) << c.what;
    LeaseRow read;
    std::string reason;
    std::string line = c.line;
    // ParseLeaseRow takes a row without its line end, while FormatLeaseRow writes one.
    line.pop_back();
    ASSERT_TRUE(ParseLeaseRow(line, PelmoraLeaseLayout(), &read, &reason))
        << c.what << ": " << reason;
    // Compares the whole row, so a value lost or altered on the way shows even when the parser
    // reports success.
    EXPECT_EQ(read, c.row) << c.what << ": read back as " << Describe(read);
  }
}

// Lines that Kea or a hand may write in other ways than Pelmora does.
TEST(LeaseRowForm, ReadsWhatOthersWrite) {
  struct Case {
    const char* what;
    const char* line;
    LeaseRow row;
  };
  // Reading is looser than writing. The client id, subnet 7 and the fqdn flags are accepted and
  // leave no trace in the row. The commas inside user_context must be escaped because a raw one
  // would split the column; decoded, the JSON holds the member with 42. In a&#xg1&#x4 the first &
  // is followed by a letter that is no hex digit and the second by one digit only, so both stay as
  // text.
  const Case cases[] = {
      {"upper-case hex, a client id, another subnet and fqdn flags",
       "10.0.0.5,00:0C:29:3A:4B:5C,01:00:0c:29:3a:4b:5c,3600,1000003600,7,1,1,h,0,",
       Row("10.0.0.5", kMac, 3600, 1000003600, "h")},
      {"other members of user_context, escaped commas in it, blanks",
       "10.0.0.5,00:0c:29:3a:4b:5c,,3600,1000003600,1,0,0,,0,"
       "{ \"a\": [1&#x2c {\"b\": null}]&#x2c \"pelmora-allocated\" : 42 &#x2c\"c\":\"x\\\"y\"}",
       Row("10.0.0.5", kMac, 3600, 1000003600, "", kLeaseStateLeased, 42)},
      {"a user_context without Pelmora's member",
       "10.0.0.5,00:0c:29:3a:4b:5c,,3600,1000003600,1,0,0,,0,{\"comment\":\"kea\"}",
       Row("10.0.0.5", kMac, 3600, 1000003600)},
      {"an & that starts no escape stays", "10.0.0.5,00:0c:29:3a:4b:5c,,1,2,1,0,0,a&#xg1&#x4,0,",
       Row("10.0.0.5", kMac, 1, 2, "a&#xg1&#x4")},
      {"leading zeros of numbers", "10.0.0.5,00:0c:29:3a:4b:5c,,0060,0120,1,0,0,,00,",
       Row("10.0.0.5", kMac, 60, 120)},
      {"a declined address that names its last client",
       "10.0.0.5,00:0c:29:3a:4b:5c,,60,120,1,0,0,,1,",
       Row("10.0.0.5", kMac, 60, 120, "", kLeaseStateDeclined)},
  };
  for (const Case& c : cases) {
    LeaseRow read;
    std::string reason;
    ASSERT_TRUE(ParseLeaseRow(c.line, PelmoraLeaseLayout(), &read, &reason))
        << c.what << ": " << reason;
    // The line is not formatted back and compared, as these spellings differ from what Pelmora
    // would write for the same row.
    EXPECT_EQ(read, c.row) << c.what << ": read as " << Describe(read);
  }
}

TEST(LeaseRowForm, RowsThatCannotBeReadSayWhy) {
  // Ten commas make eleven columns, the last one an empty user_context. The row is valid as it
  // stands, so each line that with() makes from it fails for the replaced column alone.
  const std::string good = "10.0.0.5,00:0c:29:3a:4b:5c,,3600,1000003600,1,0,0,host,0,";
  // The good row with one column's text replaced.
  auto with = [&good](int column, const std::string& text) {
    // Starts with one empty field, since the first column has no comma before it to open it.
    std::vector<std::string> fields(1);
    for (const char c : good) {
      if (c == ',')
        fields.emplace_back();
      else
        fields.back() += c;
    }
    // The column must be from 0 to 10. The text goes in unescaped, so a comma in it adds a column:
    // with(8, "a,b") gives 12.
    fields[static_cast<size_t>(column)] = text;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    return line;
  };
  struct Case {
    std::string line;
    const char* reason;
  };
  // The brackets are balanced and make valid JSON, so only the depth can be refused: 40 arrays
  // inside the object, 41 levels in all.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // Several cases sit just past a limit: 17 hardware bytes where 16 are read, 4294967296 for a
  // 32-bit lifetime, and 9223372036854775808 for a signed 64-bit time. State 4 is a well-formed
  // number without a meaning, so it has a reason of its own. An empty line still counts as one
  // column. The last case needs the lifetime of 3600: with a lifetime of 0, a leased row without a
  // hardware address is read.
  const Case cases[] = {
      {"", "too few columns (1, the header has 11)"},
      {"10.0.0.5,00:0c", "too few columns (2, the header has 11)"},
      {good + ",", "too many columns (12, the header has 11)"},
      {with(8, "a,b"), "too many columns (12, the header has 11)"},
      {with(0, ""), "bad address"},
      {with(0, "10.0.0"), "bad address"},
      {with(0, "10.0.0.256"), "bad address"},
      {with(0, "010.0.0.5"), "bad address"},
      {with(0, "10.0.0.5 "), "bad address"},
      {with(0, "0.0.0.0"), "bad address"},
      {with(0, "255.255.255.255"), "bad address"},
      {with(0, "10.0.0.5.6.7.8.9.10"), "bad address"},
      {with(1, "00:0c:2"), "bad hardware address"},
      {with(1, "00-0c-29"), "bad hardware address"},
      {with(1, "0:c"), "bad hardware address"},
      {with(1, "00:0c:"), "bad hardware address"},
      {with(1, "zz:00"), "bad hardware address"},
      {with(1, "00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10"), "bad hardware address"},
      {with(3, ""), "bad valid_lifetime"},
      {with(3, "-1"), "bad valid_lifetime"},
      {with(3, "4294967296"), "bad valid_lifetime"},
      {with(3, "1e3"), "bad valid_lifetime"},
      {with(4, " 5"), "bad expire"},
      {with(4, "9223372036854775808"), "bad expire"},
      {with(4, "99999999999999999999999"), "bad expire"},
      {with(9, ""), "bad state"},
      {with(9, "x"), "bad state"},
      {with(9, "-1"), "bad state"},
      {with(9, "4"), "unknown state 4"},
      {with(10, "{"), "bad user_context"},
      {with(10, "[]"), "bad user_context"},
      {with(10, "{} x"), "bad user_context"},
      {with(10, "{\"a\":}"), "bad user_context"},
      {with(10, "{\"a\":1&#x2c}"), "bad user_context"},
      {with(10, "{\"pelmora-allocated\":-5}"), "bad user_context"},
      {with(10, "{\"pelmora-allocated\":1.5}"), "bad user_context"},
      {with(10, "{\"pelmora-allocated\":05}"), "bad user_context"},
      {with(10, "{\"pelmora-allocated\":\"5\"}"), "bad user_context"},
      {with(10, "{\"pelmora-allocated\":9223372036854775808}"), "bad user_context"},
      {with(10, "{\"a\":\"unended}"), "bad user_context"},
      {with(10, "{\"a\":\"\\"), "bad user_context"},
      {with(10, "{\"a\":" + deep + "}"), "bad user_context"},
      {with(1, ""), "a leased address without a hardware address"},
  };
  for (const Case& c : cases) {
    LeaseRow read;
    std::string reason;
    EXPECT_FALSE(ParseLeaseRow(c.line, PelmoraLeaseLayout(), &read, &reason)) << c.line;
    // The reason is compared word for word because it reaches the log: the journal puts it after
    // the file name and row number of a skipped row.
    EXPECT_EQ(reason, c.reason) << c.line;
  }
}

TEST(LeaseRowForm, HeadersThatAreRead) {
  // Without the line end, as ReadLeaseHeader takes the header, and so that cases can append or cut
  // columns.
  const std::string ours(kHeader, sizeof kHeader - 2);
  struct Case {
    std::string header;
    bool read;
  };
  // Columns may stand in another order and pool_id may be added once, but an unknown, empty,
  // repeated or missing name refuses the header. Cutting at the last comma removes user_context;
  // putting pool_id or a second state there brings the count back to 11, so a check of the count
  // alone would let these through. Names are matched by case: Address is refused.
  const Case cases[] = {
      {ours, true},
      {ours + ",pool_id", true},
      {"hwaddr,address,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,fqdn_rev,hostname,"
       "user_context,state",
       true},
      {"", false},
      {ours + ",", false},
      {ours + ",pool_id,pool_id", false},
      {ours + ",extra", false},
      {ours.substr(0, ours.rfind(',')), false},
      {ours.substr(0, ours.rfind(',')) + ",pool_id", false},
      {ours.substr(0, ours.rfind(',')) + ",state", false},
      {"Address" + ours.substr(7), false},
  };
  for (const Case& c : cases) {
    LeaseLayout layout;
    EXPECT_EQ(ReadLeaseHeader(c.header, &layout), c.read) << c.header;
    // The layout is looked at only after a header that was read. Formatting it must give the same
    // columns in the same order, so rows added to such a file fit the header it already has.
    if (c.read) {
      EXPECT_EQ(FormatLeaseHeader(layout), c.header + "\n");
    }
  }
}

// Kea's later header: rows are read by the header's names and written in
// its columns, pool_id 0.
TEST(LeaseRowForm, PoolIdHeaderIsReadAndWrittenInItsColumns) {
  LeaseLayout layout;
  ASSERT_TRUE(ReadLeaseHeader(std::string(kHeader, sizeof kHeader - 2) + ",pool_id", &layout));
  const LeaseRow row = Row("10.0.0.5", kMac, 60, 120, "h", kLeaseStateLeased, 7);
  const std::string line = FormatLeaseRow(row, layout);
  EXPECT_EQ(line, "10.0.0.5,00:0c:29:3a:4b:5c,,60,120,1,0,0,h,0,{\"pelmora-allocated\":7},0\n");
  LeaseRow read;
  std::string reason;
  // The pool_id of 3 is read over and not kept: the row equals one built without it, and writing
  // that row gives 0 in this column.
  ASSERT_TRUE(ParseLeaseRow("10.0.0.5,00:0c:29:3a:4b:5c,,60,120,1,0,0,h,0,"
                            "{\"pelmora-allocated\":7},3",
                            layout, &read, &reason))
      << reason;
  EXPECT_EQ(read, row);
  // The cut at the last comma takes off the pool_id and the line end together. That leaves 11
  // columns, enough for Pelmora's own header but one short for this layout.
  EXPECT_FALSE(ParseLeaseRow(line.substr(0, line.rfind(',')), layout, &read, &reason));
  EXPECT_EQ(reason, "too few columns (11, the header has 12)");
}

// Keeps the order of the rows, so that comparing the result also checks how the leases are sorted.
std::vector<std::string> AddressesOf(const std::vector<LeaseRow>& rows) {
  std::vector<std::string> addresses;
  for (const LeaseRow& row : rows) addresses.push_back(FormatAddress(row.address).text);
  return addresses;
}

// Puts the line number before each reason, so one comparison checks both and their order.
std::vector<std::string> Skipped(const LeaseText& read) {
  std::vector<std::string> lines;
  for (const SkippedRow& row : read.skipped)
    lines.push_back(std::to_string(row.line) + ": " + row.reason);
  return lines;
}

TEST(LeaseText, TheLastRowOfAnAddressWinsAndALifetimeOfZeroEndsIt) {
  const std::string text = std::string(kHeader) +
                           "10.0.0.9,00:0c:29:3a:4b:5c,,60,100,1,0,0,first,0,\n"
                           "10.0.1.0,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,\n"
                           "10.0.0.10,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,\n"
                           "10.0.0.9,00:0c:29:3a:4b:5c,,60,200,1,0,0,second,0,\n"
                           "10.0.0.10,00:0c:29:3a:4b:5c,,0,100,1,0,0,,0,\n"
                           "9.255.255.255,,,60,300,1,0,0,,1,\n";
  const LeaseText read = ReadLeaseText(text);
  ASSERT_EQ(read.kind, LeaseTextKind::kRows);
  EXPECT_EQ(AddressesOf(read.leases),
            (std::vector<std::string>{"9.255.255.255", "10.0.0.9", "10.0.1.0"}));
  EXPECT_EQ(read.leases[1].hostname, "second");
  EXPECT_EQ(read.leases[1].expire, 200);
  EXPECT_EQ(read.leases[0].state, kLeaseStateDeclined);
  // Counts the rows of the file, not the leases: the replaced row and the ending one are included,
  // so 6 rows leave 3 leases.
  EXPECT_EQ(read.rows, 6u);
  EXPECT_TRUE(read.skipped.empty());
  EXPECT_FALSE(read.torn);
}

TEST(LeaseText, DamagedRowsAreSkippedWithTheirLines) {
  const std::string text = std::string(kHeader) +
                           "10.0.0.1,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,\n"
                           "10.0.0.2,00:0c\n"
                           "\n"
                           "10.0.0.300,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,\n"
                           "10.0.0.3,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,\r\n"
                           "10.0.0.1,00:0c:29:3a:4b:5c,,0,100,1,0,0,,9,\n"
                           "10.0.0.4,00:0c:29:3a:4b:5c,,60,100,1,0,0,,0,";
  const LeaseText read = ReadLeaseText(text);
  EXPECT_EQ(AddressesOf(read.leases), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}))
      << "a row that cannot be read ends nothing";
  EXPECT_EQ(Skipped(read), (std::vector<std::string>{
                               "3: too few columns (2, the header has 11)",
                               "4: an empty row",
                               "5: bad address",
                               "7: unknown state 9",
                               "8: no line end: a torn row",
                           }));
  // Skipped rows count too, the empty and the torn one included: 2 read and 5 skipped.
  EXPECT_EQ(read.rows, 7u);
  EXPECT_TRUE(read.torn);
}

TEST(LeaseText, WhatIsNoFileOfRows) {
  const std::string header(kHeader);
  struct Case {
    const char* what;
    std::string text;
    LeaseTextKind kind;
    bool torn;
  };
  // Text that breaks off within Pelmora's own header, or just before its line end, counts as empty
  // and not as torn, since no row can have followed it. Kea's longer header without a line end
  // goes past that text: it is recognised as a header, and the file is marked torn. A lone line
  // end is an unknown header, not an empty file.
  const Case cases[] = {
      {"empty", "", LeaseTextKind::kEmpty, false},
      {"a part of the header", header.substr(0, 20), LeaseTextKind::kEmpty, false},
      {"the header without its line end", header.substr(0, header.size() - 1),
       LeaseTextKind::kEmpty, false},
      {"the header alone", header, LeaseTextKind::kRows, false},
      {"the header with a carriage return", header.substr(0, header.size() - 1) + "\r\n",
       LeaseTextKind::kRows, false},
      {"Kea's later header without its line end", header.substr(0, header.size() - 1) + ",pool_id",
       LeaseTextKind::kRows, true},
      {"another file", "[DHCP]\nPoolSize=5\n", LeaseTextKind::kUnknownHeader, false},
      {"a line end alone", "\n", LeaseTextKind::kUnknownHeader, false},
      {"bytes of no text", std::string("\0\xff\n", 3), LeaseTextKind::kUnknownHeader, false},
  };
  for (const Case& c : cases) {
    const LeaseText read = ReadLeaseText(c.text);
    EXPECT_EQ(read.kind, c.kind) << c.what;
    EXPECT_EQ(read.torn, c.torn) << c.what;
    // Holds for the torn header as well: a header that lacks its line end is not counted as a row,
    // unlike a torn row after a whole header.
    EXPECT_EQ(read.rows, 0u) << c.what;
    EXPECT_TRUE(read.leases.empty()) << c.what;
  }
}

}  // namespace
