/*
 * Checks how a received DHCP message is read: finding an option by its code, taking an address or
 * the message type from it, and writing a hardware address as text. Messages are built in memory
 * with a few option bytes, and the untouched rest of the area is zero, which the search reads as
 * pads. Several tests place an option by hand against the end of the area, counting back from
 * kOptionsSize, to pin down that a value must not reach past the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/dhcp_message.h"

namespace {

// A message with the cookie and these bytes at the start of the options area.
DhcpMessage WithOptions(std::initializer_list<uint8_t> bytes) {
  // Zeroing everything first means that a search for an absent code walks over pads up to the end
  // of the area.
  DhcpMessage message{};
  const uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(message.cookie, cookie, 4);
  int i = 0;
  // The copy is not bounded, so a list must fit in the options area.
  for (uint8_t b : bytes) message.options[i++] = b;
  return message;
}

// Where FindOption found the value, as an offset into the options area,
// or -1 for nothing.
int FoundAt(const DhcpMessage& message, uint8_t code, int32_t* length) {
  const uint8_t* value = FindOption(message, code, length);
  return value == nullptr ? -1 : static_cast<int>(value - message.options);
}

TEST(FindOption, WalksTheOptionsAreaByItsEncoding) {
  struct Case {
    const char* what;
    DhcpMessage message;
    uint8_t code;
    int at;
    int32_t length;
  };
  // Offsets count the code and length bytes before a value: three pads put code 53 at 3 and its
  // value at 5. Code 255 does not end the search but is stepped over like an option with a length,
  // so after {255, 0} the next code is at 2 and its value at 4. A pad searched for at 3 gives 5,
  // with its length read from the zero byte at 4.
  const Case cases[] = {
      {"first option", WithOptions({53, 1, 3}), 53, 2, 1},
      {"pads stepped over one by one", WithOptions({0, 0, 0, 53, 1, 1}), 53, 5, 1},
      {"a long run of pads",
       WithOptions({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 53, 1, 1}), 53, 15, 1},
      {"a pad is found as itself", WithOptions({53, 1, 1, 0}), 0, 5, 0},
      {"end option stepped over with its length byte",
       WithOptions({255, 0, 50, 4, 10, 0, 0, 1}), 50, 4, 4},
      {"first of two", WithOptions({54, 4, 1, 2, 3, 4, 54, 4, 5, 6, 7, 8}), 54,
       2, 4},
      {"absent", WithOptions({53, 1, 1}), 54, -1, 0},
  };
  for (const Case& c : cases) {
    // No row expects -7, so a search that finds the option but leaves the length unwritten fails.
    int32_t length = -7;
    EXPECT_EQ(FoundAt(c.message, c.code, &length), c.at) << c.what;
    if (c.at >= 0) {
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

TEST(FindOption, FindsNothingWithoutTheCookie) {
  DhcpMessage message = WithOptions({53, 1, 1});
  // The option at the start is intact, so the one wrong cookie byte alone has to stop the search.
  message.cookie[3] = 0;
  EXPECT_EQ(FindOption(message, 53), nullptr);
}

TEST(FindOption, AValueMustEndInsideTheRecord) {
  // Pads up to an option whose value ends exactly on the last byte: found.
  DhcpMessage exact = WithOptions({});
  // Code at 6 from the end, length at 5, and four value bytes filling the last four places.
  exact.options[kOptionsSize - 6] = 66;
  exact.options[kOptionsSize - 5] = 4;
  EXPECT_EQ(FoundAt(exact, 66, nullptr), kOptionsSize - 4);

  // One byte longer would run past the record: not found.
  DhcpMessage over = exact;
  over.options[kOptionsSize - 5] = 5;
  EXPECT_EQ(FindOption(over, 66), nullptr);

  // A code in the last byte has no room for its length.
  DhcpMessage last = WithOptions({});
  last.options[kOptionsSize - 1] = 66;
  EXPECT_EQ(FindOption(last, 66), nullptr);
}

TEST(FindAddressOption, ReadsFourBytesWithoutLeavingTheRecord) {
  DhcpMessage message = WithOptions({50, 4, 192, 168, 1, 77});
  uint32_t address = 0;
  ASSERT_TRUE(FindAddressOption(message, 50, &address));
  const uint8_t expected[4] = {192, 168, 1, 77};
  // Comparing memory rather than a number checks that the bytes keep the message's order, whatever
  // the byte order of the host.
  EXPECT_EQ(std::memcmp(&address, expected, 4), 0);

  // A one-byte server identifier in the last three bytes of the record.
  DhcpMessage tail = WithOptions({});
  tail.options[kOptionsSize - 3] = 54;
  tail.options[kOptionsSize - 2] = 1;
  tail.options[kOptionsSize - 1] = 10;
  ASSERT_TRUE(FindAddressOption(tail, 54, &address));
  const uint8_t cut[4] = {10, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&address, cut, 4), 0);

  EXPECT_FALSE(FindAddressOption(tail, 50, &address));
}

TEST(MessageType, ComesFromOptionFiftyThreeOrIsBootp) {
  struct Case {
    const char* what;
    DhcpMessage message;
    uint8_t type;
    const char* name;
  };
  DhcpMessage bare{};  // 236 bytes received, nothing after the header
  // Type 0 stands for no cookie, no option 53 and a stored 0 alike. Values such as 9 or 255 come
  // back as they are, and it is the name lookup that calls them invalid.
  const Case cases[] = {
      {"no cookie", bare, 0, "BootP"},
      {"cookie without option 53", WithOptions({1, 4, 255, 255, 255, 0}), 0,
       "BootP"},
      {"option 53 holding 0", WithOptions({53, 1, 0}), 0, "BootP"},
      {"discover", WithOptions({53, 1, 1}), 1, "DHCP Discover"},
      {"request", WithOptions({53, 1, 3}), 3, "DHCP Rqst"},
      {"inform", WithOptions({53, 1, 8}), 8, "DHCP inform"},
      {"length byte ignored", WithOptions({53, 0, 7}), 7, "DHCP release"},
      {"9", WithOptions({53, 1, 9}), 9, "Invalid Pkt"},
      {"10", WithOptions({53, 1, 10}), 10, "Invalid Pkt"},
      {"255", WithOptions({53, 1, 255}), 255, "Invalid Pkt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageType(c.message), c.type) << c.what;
    EXPECT_STREQ(MessageTypeName(MessageType(c.message)), c.name) << c.what;
  }
}

TEST(MessageType, AnEmptyTypeOptionAtTheVeryEndReadsNothingPastTheRecord) {
  DhcpMessage message = WithOptions({});
  // The value would start at kOptionsSize, one past the area. A length of 0 does not by itself
  // prevent a type from being read, as {53, 0, 7} gives 7, so the position has to.
  message.options[kOptionsSize - 2] = 53;
  message.options[kOptionsSize - 1] = 0;
  EXPECT_EQ(MessageType(message), 0);
}

TEST(FormatMac, WritesUpToSixteenPairs) {
  const uint8_t bytes[20] = {0x00, 0x0C, 0x29, 0x3A, 0x4B, 0x5C, 7,  8,  9,  10,
                             11,   12,   13,   14,   15,   0xFF, 17, 18, 19, 20};
  EXPECT_STREQ(FormatMac(bytes, 6).text, "00:0C:29:3A:4B:5C");
  EXPECT_STREQ(FormatMac(bytes, 1).text, "00");
  EXPECT_STREQ(FormatMac(bytes, 0).text, "");
  // A negative count is treated like 0 and gives empty text.
  EXPECT_STREQ(FormatMac(bytes, -3).text, "");
  const std::string sixteen = FormatMac(bytes, 20).text;
  // Sixteen pairs take 32 digits and 15 colons, 47 characters. The sixteenth byte is 0xFF, so the
  // ending shows exactly where the cut falls.
  EXPECT_EQ(sixteen.size(), 47u);
  EXPECT_EQ(sixteen, FormatMac(bytes, 16).text);
  EXPECT_EQ(sixteen.substr(sixteen.size() - 3), ":FF");
}

}  // namespace
