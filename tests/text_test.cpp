/*
 * Checks the conversions between text and 32-bit addresses or numbers, each with a table of inputs
 * and results. Addresses are compared byte by byte in memory order, first part first, so the
 * tables hold on a machine of either byte order. The parsers that report success also get their
 * outputs preset to values that would show if a successful read left them unset.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The settings' "0x" values are read as sscanf reads them with "0x%X".
TEST(ParseHexText, ReadsAsScanningWithTheHexFormat) {
  struct Case {
    const char* text;
    bool read;
    uint32_t number;
    // False when the digits need more than 32 bits. The text still counts as read then, so a
    // caller has to look at both results.
    bool fits;
  };
  // A number that is too large keeps its low 32 bits: 0x1FFFFFFFF gives 0xFFFFFFFF and 0x100000000
  // gives 0, and only fits tells them from real values. A minus sign wraps without counting as too
  // large: 0x-0x10 is 0 - 16 = 0xFFFFFFF0.
  const Case cases[] = {
      {"0x102", true, 0x102, true},
      {"0xc0ffee", true, 0xC0FFEE, true},
      {"0xC0FFEEtail", true, 0xC0FFEE, true},  // up to the first non-digit
      {"0xFFFFFFFF", true, 0xFFFFFFFFu, true},
      {"0x00000000FF", true, 0xFF, true},      // leading zeros add no bits
      {"0x 7", true, 7, true},                 // blanks before the digits
      {"0x+5", true, 5, true},
      {"0x-1", true, 0xFFFFFFFFu, true},       // negated within 32 bits
      {"0x-0x10", true, 0xFFFFFFF0u, true},
      {"0x0x12", true, 0x12, true},            // the digits may repeat "0x"
      {"0x0X12", true, 0x12, true},
      {"0x0xZZ", true, 0, true},               // "0x0" and then no digit
      {"0x1FFFFFFFF", true, 0xFFFFFFFFu, false},
      {"0x100000000", true, 0, false},
      {"0xZZ", false, 0, false},
      {"0x", false, 0, false},
      {"0x-", false, 0, false},
      {"0X102", false, 0, false},              // the "0x" is matched as written
      {"102", false, 0, false},
      {" 0x102", false, 0, false},
      {"", false, 0, false},
  };
  for (const Case& c : cases) {
    uint32_t number = 0xDEADBEEF;
    // Starts as the opposite of what is expected, so a successful read that never sets it fails
    // the check below.
    bool fits = !c.fits;
    EXPECT_EQ(ParseHexText(c.text, &number, &fits), c.read) << c.text;
    // After a failed read nothing is asked of number and fits.
    if (!c.read) continue;
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(fits, c.fits) << c.text;
  }
}

TEST(ParseAddress, ReadsDottedQuadsAndNothingElse) {
  struct Case {
    const char* text;
    uint8_t bytes[4];  // all-ones: no address
  };
  const Case cases[] = {
      {"10.0.0.1", {10, 0, 0, 1}},
      {"192.168.255.254", {192, 168, 255, 254}},
      {"10.0.0.255", {10, 0, 0, 255}},
      {"10.0.0.1 ", {10, 0, 0, 1}},  // a blank may end it
      {"", {0, 0, 0, 0}},
      {"10.0.0.256", {255, 255, 255, 255}},
      {"256.0.0.1", {255, 255, 255, 255}},
      {"10.0.1000.1", {255, 255, 255, 255}},
      {"10.0.0", {255, 255, 255, 255}},
      {"10.0.0.1.5", {255, 255, 255, 255}},
      {"10.0.0.1x", {255, 255, 255, 255}},
      {"10..0.1", {255, 255, 255, 255}},
      {"a.b.c.d", {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    const uint32_t address = ParseAddress(c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
              std::vector<uint8_t>(c.bytes, c.bytes + 4))
        << '"' << c.text << '"';
  }
}

TEST(ParseDottedQuad, ReadsADottedAddressWithBlanksAroundAndNothingElse) {
  struct Case {
    const char* text;
    bool read;
    uint8_t bytes[4];
  };
  // Blanks are spaces and tabs, and only around the whole address: a newline at the end, a blank
  // before a dot or a sign in front makes the text fail. Rows that fail leave their bytes empty,
  // since the loop does not look at them.
  const Case cases[] = {
      {"10.0.0.1", true, {10, 0, 0, 1}},
      {" \t10.0.0.1 \t", true, {10, 0, 0, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"", false, {}},
      {"  ", false, {}},
      {"10.0.0.l", false, {}},
      {"10.0.0.256", false, {}},
      {"10.0.0", false, {}},
      {"10.0.0.1.", false, {}},
      {"10.0.0.1 x", false, {}},
      {"10.0 .0.1", false, {}},
      {"10.0.0.1\n", false, {}},
      {"+10.0.0.1", false, {}},
  };
  for (const Case& c : cases) {
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ParseDottedQuad(c.text, &address), c.read) << '"' << c.text << '"';
    if (!c.read) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
              std::vector<uint8_t>(c.bytes, c.bytes + 4))
        << '"' << c.text << '"';
  }
}

}  // namespace

TEST(FormatAddress, WritesAsInetNtoaDoes) {
  // The parts have one, two and three digits, which shows that they are written without padding.
  const struct {
    uint8_t bytes[4];
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{10, 9, 0, 100}, "10.9.0.100"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{1, 20, 109, 7}, "1.20.109.7"},
  };
  for (const auto& c : cases) {
    uint32_t address;
    // Copying the bytes keeps their order in memory, the same form that the parsers above return.
    std::memcpy(&address, c.bytes, 4);
    EXPECT_STREQ(FormatAddress(address).text, c.text);
  }
}
