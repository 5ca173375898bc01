#include "leases/address_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "service/text.h"

namespace {

// The checksum as its two bytes go on the wire.
std::vector<uint8_t> WireChecksum(const std::vector<uint8_t>& bytes) {
  const uint16_t checksum =
      InternetChecksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<uint8_t> wire(2);
  std::memcpy(wire.data(), &checksum, 2);
  return wire;
}

uint16_t Sequence(const EchoPacket& packet) {
  return static_cast<uint16_t>(packet.bytes[6] | packet.bytes[7] << 8);
}

uint32_t TimeStamp(const EchoPacket& packet) {
  return uint32_t{packet.bytes[12]} | uint32_t{packet.bytes[13]} << 8 |
         uint32_t{packet.bytes[14]} << 16 | uint32_t{packet.bytes[15]} << 24;
}

TEST(InternetChecksum, MatchesKnownVectors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"the worked example of RFC 1071",
       {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7},
       {0x22, 0x0D}},
      {"odd length: the last byte is padded with a zero byte",
       {0x00, 0x01, 0xF2, 0x03, 0xF4},
       {0x19, 0xFA}},
      {"one byte", {0xAB}, {0x54, 0xFF}},
      {"an echo request header without data",
       {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
       {0xF7, 0xFD}},
      {"carries fold back in", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02}, {0xFF, 0xFD}},
      // Summed little-endian, the first fold carries once more.
      {"a carry out of the first fold", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, {0xFE, 0xFF}},
      {"a sum of all ones complements to zero", {0xFF, 0xFF}, {0x00, 0x00}},
      {"nothing", {}, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(WireChecksum(c.bytes), c.wire) << c.what;
}

TEST(InternetChecksum, DataHoldingItsOwnChecksumSumsToZero) {
  std::vector<uint8_t> bytes = {0x45, 0x00, 0x00, 0x54, 0x00, 0x00, 0x40,
                                0x00, 0x40, 0x01, 0x00, 0x00, 0x7F, 0x00,
                                0x00, 0x01, 0x7F, 0x00, 0x00, 0x01};
  const uint16_t checksum = InternetChecksum(bytes.data(), 20);
  std::memcpy(&bytes[10], &checksum, 2);
  EXPECT_EQ(InternetChecksum(bytes.data(), 20), 0);
}

TEST(EchoPacket, HoldsItsFieldsLittleEndianAndAValidChecksum) {
  struct Case {
    uint32_t sequence;
    uint32_t timeStamp;
    uint8_t wireSequence[2];
  };
  const Case cases[] = {
      {1, 0x11223344u, {0x01, 0x00}},
      {0x1234, 0xFFFFFFFFu, {0x34, 0x12}},
      {0xFFFF, 0, {0xFF, 0xFF}},
      {0x10000, 7, {0x00, 0x00}},  // the wire field wraps, the counter not
      {0x10001, 7, {0x01, 0x00}},
      {0xFFFFFFFFu, 7, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    EchoPacket packet;
    std::memset(packet.bytes, 0xEE, sizeof packet.bytes);
    BuildEchoPacket(&packet, c.sequence, c.timeStamp);
    const uint8_t* b = packet.bytes;
    EXPECT_EQ(b[0], 8) << "type: echo request";
    EXPECT_EQ(b[1], 0) << "code";
    EXPECT_EQ(b[4], 0xD8);
    EXPECT_EQ(b[5], 0x00);
    EXPECT_EQ(b[6], c.wireSequence[0]);
    EXPECT_EQ(b[7], c.wireSequence[1]);
    EXPECT_EQ(std::vector<uint8_t>(b + 8, b + 12), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(TimeStamp(packet), c.timeStamp);
    for (int i = 16; i < kEchoPacketSize; ++i)
      EXPECT_EQ(b[i], 0x20 + (i - 16)) << "data byte at " << i;
    EXPECT_EQ(InternetChecksum(b, kEchoPacketSize), 0) << "checksum verifies";
    uint8_t unsummed[kEchoPacketSize];
    std::memcpy(unsummed, b, sizeof unsummed);
    unsummed[2] = unsummed[3] = 0;
    const uint16_t expected = InternetChecksum(unsummed, sizeof unsummed);
    EXPECT_EQ(std::memcmp(b + 2, &expected, 2), 0)
        << "checksum taken with its own field zero";
  }
}

TEST(EchoPacket, EachRequestTakesTheNextSequenceAndTheCurrentTicks) {
  const uint16_t first = Sequence(NextEchoPacket());
  const uint32_t before = TickCount();
  const EchoPacket& second = NextEchoPacket();
  const uint32_t after = TickCount();
  EXPECT_EQ(Sequence(second), static_cast<uint16_t>(first + 1));
  EXPECT_GE(TimeStamp(second), before);
  EXPECT_LE(TimeStamp(second), after);
  EXPECT_EQ(&NextEchoPacket(), &second) << "one buffer that every probe reuses";
}

TEST(EchoPacket, TheFirstRequestOfTheProcessCarriesSequenceOne) {
  // The child starts the program afresh and builds this one request.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(Sequence(NextEchoPacket())),
              testing::ExitedWithCode(1), "");
}

// Sending to the loopback address stays on this host.
TEST(ProbeAddress, LoopbackAnswersWhenRawSocketsAreAllowed) {
  ASSERT_TRUE(SocketsStart());
  const SocketHandle raw = RawIcmpSocketOpen();
  const bool allowed = raw != kInvalidSocket;
  const int refusal = allowed ? 0 : LastSocketError();
  SocketClose(raw);
  int32_t ttl = 64;
  const int32_t result = ProbeAddress(HostToNet(0x7F000001), 2000, &ttl);
  if (allowed) {
    EXPECT_GE(result, 1) << "a round-trip time";
    EXPECT_GE(ttl, 1);
    EXPECT_LE(ttl, 255);
  } else {
    EXPECT_EQ(refusal, kErrorAccessDenied);
    EXPECT_EQ(result, ProbeAccessDenied);
    EXPECT_EQ(LastSocketError(), kErrorAccessDenied);
  }
  SocketsStop();
}

}  // namespace
