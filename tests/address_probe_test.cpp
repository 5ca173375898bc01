/*
 * Checks the probe that asks whether an address is in use: the checksum, the echo request, the
 * reading of what comes back, and one real probe of the loopback address. Datagrams are built by
 * hand from kRequest, a request with a known sequence. ReadProbeDatagram decodes each one without
 * knowing what was sent, and ReadingFor then matches the result against the destination and the
 * request. NextEchoPacket works on a counter shared by the whole process and a buffer kept per
 * thread, so those tests compare sequences with one another and expect a fixed number only in a
 * fresh child process.
 */
#include "leases/address_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/sockets.h"

// For failure messages; found by argument-dependent lookup, so outside the
// test's own namespace.
void PrintTo(ProbeReading reading, std::ostream* out) {
  // Indexed by the enumerator's number, so the order must follow ProbeReading and a new enumerator
  // needs a name here; a value above 3 would read past the array.
  static const char* const kNames[] = {"ignored", "answer", "unreachable",
                                       "time exceeded"};
  *out << kNames[static_cast<int>(reading)];
}

namespace {

// The checksum as its two bytes go on the wire.
std::vector<uint8_t> WireChecksum(const std::vector<uint8_t>& bytes) {
  // The checksum is copied out as it lies in memory, without a byte swap, because that is how it
  // is stored in a packet. The expected bytes in the tests are therefore in wire order.
  const uint16_t checksum =
      InternetChecksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<uint8_t> wire(2);
  std::memcpy(wire.data(), &checksum, 2);
  return wire;
}

uint16_t Sequence(const EchoPacket& packet) {
  // The shift binds tighter than the or: bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
  return static_cast<uint16_t>(packet.bytes[6] | packet.bytes[7] << 8);
}

uint32_t TimeStamp(const EchoPacket& packet) {
  // Each byte is widened to uint32_t before its shift. Left as a promoted int, a last byte of 0x80
  // or more would be shifted into the sign bit.
  return uint32_t{packet.bytes[12]} | uint32_t{packet.bytes[13]} << 8 |
         uint32_t{packet.bytes[14]} << 16 | uint32_t{packet.bytes[15]} << 24;
}

TEST(InternetChecksum, MatchesKnownVectors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> wire;
  };
  // Worked through for the first case: 0x0001 + 0xF203 + 0xF4F5 + 0xF6F7 = 0x2DDF0, the carry
  // folds back to 0xDDF2, and the complement is 0x220D. In the odd case the last byte counts as
  // 0xF400, not 0x00F4: the sum 0x1E604 folds to 0xE605 and complements to 0x19FA.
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
  // Taken while bytes 10 and 11, where the checksum goes, are still zero. Once it is stored there
  // the folded sum becomes 0xFFFF, whose complement is the 0 a receiver checks for.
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
    // Filled with a value that is not expected in any field, so that a byte BuildEchoPacket leaves
    // unwritten shows up below instead of passing as a lucky zero.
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
    // The data counts up from 0x20 at offset 16, straight after the time stamp in bytes 12 to 15.
    for (int i = 16; i < kEchoPacketSize; ++i)
      EXPECT_EQ(b[i], 0x20 + (i - 16)) << "data byte at " << i;
    EXPECT_EQ(InternetChecksum(b, kEchoPacketSize), 0) << "checksum verifies";
    uint8_t unsummed[kEchoPacketSize];
    std::memcpy(unsummed, b, sizeof unsummed);
    unsummed[2] = unsummed[3] = 0;
    // Builds the checksum a second time from a copy whose bytes 2 and 3 are cleared, then compares
    // it in memory order with the two bytes in the packet.
    const uint16_t expected = InternetChecksum(unsummed, sizeof unsummed);
    EXPECT_EQ(std::memcmp(b + 2, &expected, 2), 0)
        << "checksum taken with its own field zero";
  }
}

TEST(EchoPacket, EachRequestTakesTheNextSequenceAndTheCurrentTicks) {
  // Only the number is kept from the first request, since the next call writes over the same
  // buffer.
  const uint16_t first = Sequence(NextEchoPacket());
  const uint32_t before = TickCount();
  const EchoPacket& second = NextEchoPacket();
  const uint32_t after = TickCount();
  // The cast makes the expected number wrap as the wire field does: after 0xFFFF comes 0.
  EXPECT_EQ(Sequence(second), static_cast<uint16_t>(first + 1));
  EXPECT_GE(TimeStamp(second), before);
  EXPECT_LE(TimeStamp(second), after);
  // Has to come last: this call rewrites the buffer that second refers to, so its sequence and
  // time stamp must have been read by then.
  EXPECT_EQ(&NextEchoPacket(), &second) << "one buffer that every probe reuses";
}

// Two cores probe on two service threads at once: neither's request is
// overwritten by the other's, and no two carry one sequence.
TEST(EchoPacket, EachThreadBuildsInABufferOfItsOwnFromTheOneCounter) {
  const EchoPacket& mine = NextEchoPacket();
  const uint16_t sequence = Sequence(mine);
  const EchoPacket* theirs = nullptr;  // compared, never read: its thread has ended
  uint16_t theirSequence = 0;
  // Joined at once, so the two requests are built one after the other and the other thread's
  // sequence is exactly the next one. The sequence is copied out inside the thread, while its
  // buffer still exists.
  std::thread([&] {
    theirs = &NextEchoPacket();
    theirSequence = Sequence(*theirs);
  }).join();
  EXPECT_NE(theirs, &mine);
  EXPECT_EQ(theirSequence, static_cast<uint16_t>(sequence + 1));
  EXPECT_EQ(Sequence(mine), sequence) << "the other thread's request left this one alone";
}

TEST(EchoPacket, TheFirstRequestOfTheProcessCarriesSequenceOne) {
  // The child starts the program afresh and builds this one request.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status carries the sequence out of the child. A child that was merely forked would
  // inherit a counter already moved on by earlier tests, so the style that runs the program again
  // is needed.
  EXPECT_EXIT(std::exit(Sequence(NextEchoPacket())),
              testing::ExitedWithCode(1), "");
}

// Datagrams as the raw socket hands them over, for the probe that sent
// kRequest (sequence 0x1234) to kDestination.
const uint32_t kDestination = HostToNet(0x0A4D0009);  // 10.77.0.9
const uint32_t kOtherHost = HostToNet(0x0A4D0008);    // 10.77.0.8

// Uses BuildEchoPacket with a given sequence, not NextEchoPacket: kRequest is built during
// start-up, also in the child above, and must not use up the process's sequence 1.
EchoPacket ProbeRequest(uint32_t sequence) {
  EchoPacket packet;
  BuildEchoPacket(&packet, sequence, 0x01020304);
  return packet;
}

const EchoPacket kRequest = ProbeRequest(0x1234);

using Bytes = std::vector<uint8_t>;

// An IPv4 header of words 32-bit words (options of zero bytes after the
// first five) for a datagram of this protocol to destination.
Bytes IpHeader(int words, uint8_t protocol, uint32_t destination) {
  // Only the version, header length, time to live, protocol and addresses are filled in. The total
  // length and header checksum stay zero, so the readings expected below cannot depend on them.
  // Five words give a first byte of 0x45 and 20 bytes; words may not exceed 15, the most its four
  // bits hold.
  Bytes header(static_cast<size_t>(words) * 4, 0);
  header[0] = static_cast<uint8_t>(0x40 | words);
  header[8] = 64;
  header[9] = protocol;
  std::memcpy(&header[12], &kOtherHost, 4);
  std::memcpy(&header[16], &destination, 4);
  return header;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What a router or this host sends back about a datagram: the error's
// header, then the datagram's IP header and its first bytes.
Bytes Error(uint8_t type, const Bytes& quotedHeader, const Bytes& quotedData,
            int outerWords = 5) {
  // Code 1, with the checksum and the remaining header bytes zero. With plain headers and eight
  // quoted bytes the whole is 20 + 8 + 20 + 8 = 56 bytes.
  const Bytes header = {type, 1, 0, 0, 0, 0, 0, 0};
  return Joined({IpHeader(outerWords, 1, kOtherHost), header, quotedHeader,
                 quotedData});
}

// The request's first count bytes, with one byte changed when at >= 0.
Bytes RequestBytes(size_t count, int at = -1, uint8_t value = 0) {
  // A changed byte must lie inside the copy, so at has to be below count.
  Bytes bytes(kRequest.bytes, kRequest.bytes + count);
  if (at >= 0) bytes[static_cast<size_t>(at)] = value;
  return bytes;
}

Bytes EchoReply(uint8_t identifierLow, size_t length, int outerWords = 5,
                uint8_t sequenceLow = 0x34) {
  // Starts from the request, so everything but the type and the two bytes passed in matches it.
  // The checksum is still the request's. Resizing last lets a case cut the reply at any length.
  Bytes icmp = RequestBytes(kEchoPacketSize);
  icmp[0] = 0;
  icmp[4] = identifierLow;
  icmp[6] = sequenceLow;
  icmp.resize(length);
  return Joined({IpHeader(outerWords, 1, kOtherHost), icmp});
}

TEST(ReadProbeDatagram, AnErrorCountsOnlyWhenItQuotesThisProbesRequest) {
  const Bytes ours = IpHeader(5, 1, kDestination);
  const Bytes first8 = RequestBytes(8);
  struct Case {
    const char* what;
    Bytes datagram;
    ProbeReading expected;
  };
  // The request's sequence 0x1234 lies on the wire as 0x34, 0x12. Changing byte 6 to 0x33 makes it
  // 0x1233, and changing byte 7 to 0x13 makes it 0x1334, so both halves are shown to be compared.
  const Case cases[] = {
      {"unreachable quoting the request", Error(3, ours, first8),
       ProbeReading::kUnreachable},
      {"time exceeded quoting the whole request",
       Error(11, ours, RequestBytes(kEchoPacketSize)), ProbeReading::kTimeExceeded},
      {"the error's own header with options", Error(3, ours, first8, 6),
       ProbeReading::kUnreachable},
      {"the quoted header with options", Error(3, IpHeader(7, 1, kDestination), first8),
       ProbeReading::kUnreachable},
      {"quoting a request to another address", Error(3, IpHeader(5, 1, kOtherHost), first8),
       ProbeReading::kIgnored},
      {"quoting an earlier sequence", Error(3, ours, RequestBytes(8, 6, 0x33)),
       ProbeReading::kIgnored},
      {"quoting the other sequence byte", Error(11, ours, RequestBytes(8, 7, 0x13)),
       ProbeReading::kIgnored},
      {"quoting another program's identifier", Error(3, ours, RequestBytes(8, 4, 0xD9)),
       ProbeReading::kIgnored},
      {"quoting an echo reply", Error(3, ours, RequestBytes(8, 0, 0)),
       ProbeReading::kIgnored},
      {"quoting a UDP datagram", Error(3, IpHeader(5, 17, kDestination), first8),
       ProbeReading::kIgnored},
      {"a quote cut before the sequence's last byte", Error(3, ours, RequestBytes(7)),
       ProbeReading::kIgnored},
      {"a quote of the IP header alone", Error(3, IpHeader(5, 1, kDestination),
       {}), ProbeReading::kIgnored},
      {"a quoted header length below five words",
       Error(3, Joined({{0x44}, Bytes(ours.begin() + 1, ours.end())}), first8),
       ProbeReading::kIgnored},
      {"an error with no quote", Error(3, {}, {}), ProbeReading::kIgnored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadingFor(ReadProbeDatagram(c.datagram.data(),
                                           static_cast<int>(c.datagram.size())),
                         kDestination, kRequest),
              c.expected)
        << c.what;
  }
}

// Many probes share one socket: an answer counts for the request whose
// identifier and sequence it echoes, and no other.
TEST(ReadProbeDatagram, AnEchoReplyCountsByItsIdentifierAndSequence) {
  struct Case {
    const char* what;
    Bytes datagram;
    ProbeReading expected;
  };
  // Sixteen bytes reach exactly to the end of the time stamp: 8 of header, 4 of zeros and 4 of
  // ticks. The replies carry kOtherHost as their source, not kDestination, so the match does not
  // rest on the sender's address.
  const Case cases[] = {
      {"our identifier", EchoReply(0xD8, kEchoPacketSize), ProbeReading::kAnswer},
      {"our identifier after IP options", EchoReply(0xD8, kEchoPacketSize, 6),
       ProbeReading::kAnswer},
      {"just long enough for the time stamp", EchoReply(0xD8, 16), ProbeReading::kAnswer},
      {"cut in the time stamp", EchoReply(0xD8, 15), ProbeReading::kIgnored},
      {"another program's identifier", EchoReply(0x12, kEchoPacketSize),
       ProbeReading::kIgnored},
      {"another request's sequence", EchoReply(0xD8, kEchoPacketSize, 5, 0x35),
       ProbeReading::kIgnored},
      {"our own request seen on the socket",
       Joined({IpHeader(5, 1, kDestination), RequestBytes(kEchoPacketSize)}),
       ProbeReading::kIgnored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadingFor(ReadProbeDatagram(c.datagram.data(),
                                           static_cast<int>(c.datagram.size())),
                         kDestination, kRequest),
              c.expected)
        << c.what;
  }
}

// Each case cuts or marks the IP header so that reading it as 20 bytes, or
// trusting its length field, would read past what was received.
TEST(ReadProbeDatagram, ReadsNoBytePastTheDatagram) {
  const Bytes error = Error(3, IpHeader(5, 1, kDestination), RequestBytes(8));
  struct Case {
    const char* what;
    Bytes datagram;
    size_t length;
  };
  Bytes longHeader = error;
  longHeader[0] = 0x4F;  // 60 bytes of header in a 56-byte datagram
  Bytes shortHeader = error;
  shortHeader[0] = 0x44;
  // The uncut error is 56 bytes long. Dropping one leaves seven quoted bytes of the request,
  // without the high byte of its sequence; cutting at 28 leaves the outer IP header and the
  // error's 8 bytes, with no quote.
  const Case cases[] = {
      {"empty", {}, 0},
      {"an IP header alone", IpHeader(5, 1, kOtherHost), 20},
      {"header length past the datagram", longHeader, longHeader.size()},
      {"header length below five words", shortHeader, shortHeader.size()},
      {"an error cut in its quote", error, error.size() - 1},
      {"an error cut after its own header", error, 28},
  };
  for (const Case& c : cases) {
    // Copied to a buffer of exactly that length, so that a sanitizer sees
    // any read past it.
    std::vector<uint8_t> exact(c.datagram.begin(), c.datagram.begin() +
                                                       static_cast<long>(c.length));
    // For the empty case data() may be null, so a length of zero has to be settled before any byte
    // is read.
    EXPECT_EQ(ReadProbeDatagram(exact.data(), static_cast<int>(exact.size())).reading,
              ProbeReading::kIgnored)
        << c.what;
  }
}

// Sending to the loopback address stays on this host.
TEST(ProbeAddress, LoopbackAnswersWhenRawSocketsAreAllowed) {
  ASSERT_TRUE(SocketsStart());
  // Opened only to learn whether this process may use raw sockets, which decides the branch
  // checked below. The error is fetched before SocketClose, so that no later call can replace it.
  const SocketHandle raw = RawIcmpSocketOpen();
  const bool allowed = raw != kInvalidSocket;
  const int refusal = allowed ? 0 : LastSocketError();
  SocketClose(raw);
  const int32_t ttl = 64;
  const ProbeResult result = ProbeAddress(HostToNet(0x7F000001), 2000, &ttl);
  if (allowed) {
    EXPECT_EQ(result.outcome, ProbeOutcome::kAnswered);
    // A loopback reply can arrive within the same millisecond, yet an answered probe has to report
    // at least 1.
    EXPECT_GE(result.roundTripMs, 1u) << "a round-trip time";
    EXPECT_EQ(result.ttl, 64);
  } else {
    // A refusal for some other reason fails here and does not pass as missing rights. The error
    // code must also still be readable after ProbeAddress has returned.
    EXPECT_EQ(refusal, kErrorAccessDenied);
    EXPECT_EQ(result.outcome, ProbeOutcome::kAccessDenied);
    EXPECT_EQ(LastSocketError(), kErrorAccessDenied);
  }
  SocketsStop();
}

}  // namespace
