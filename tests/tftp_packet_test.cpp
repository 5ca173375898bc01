/*
 * Checks the byte level of TFTP without a socket or a file: hand-built datagrams go into the two
 * readers, and the bytes that the writers leave in a buffer are compared with the expected layout.
 * Datagram turns an opcode and a list of fields into wire bytes, and Read hands them with their
 * length to the request reader. The request tests look at the outcome first, since it decides
 * which parsed fields mean anything. Datagram also spells out the expected bytes of some replies,
 * so a change to it shifts inputs and expectations alike.
 */
#include "tftp/tftp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A datagram from its opcode and its zero-terminated fields; a field that
// ends in '~' is sent without its zero (the '~' left out).
Bytes Datagram(uint16_t opcode, const std::vector<std::string>& fields) {
  // The high byte goes first, as TFTP sends its numbers: opcode 99 becomes the bytes 0 and 99.
  Bytes bytes = {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)};
  for (const std::string& field : fields) {
    // The empty check has to come first, because back() on an empty string is undefined. An empty
    // field adds a lone zero, which serves as an empty option value or as padding.
    const bool unterminated = !field.empty() && field.back() == '~';
    bytes.insert(bytes.end(), field.begin(), field.end() - (unterminated ? 1 : 0));
    if (!unterminated) bytes.push_back(0);
  }
  return bytes;
}

// The length travels beside the pointer, so a field without its zero ends where the datagram does.
// For the empty datagram the length is 0 and data() may be null.
TftpRequestReading Read(const Bytes& bytes, TftpRequest* request) {
  return ReadTftpRequest(bytes.data(), static_cast<int>(bytes.size()), request);
}

TEST(TftpRequest, ARequestWithItsOptionsIsRead) {
  TftpRequest request;
  // "OCTET" and "BlkSize" show that modes and option names match without regard to case;
  // "multicast" shows that an unknown option, even with an empty value, does not spoil the
  // request.
  const TftpRequestReading reading =
      Read(Datagram(1, {"pxe/boot.0", "OCTET", "BlkSize", "1432", "tsize", "0", "timeout", "3",
                        "windowsize", "16", "multicast", ""}),
           &request);
  ASSERT_EQ(reading.outcome, TftpRequestReading::kRequest) << reading.reason;
  EXPECT_EQ(request.name, "pxe/boot.0");
  EXPECT_FALSE(request.netascii);
  EXPECT_TRUE(request.blockSize.asked);
  EXPECT_EQ(request.blockSize.value, 1432u);
  // asked is checked apart from value because a tsize of 0 is a real question for the file's size,
  // which the value alone could not tell from an option left out.
  EXPECT_TRUE(request.transferSize.asked);
  EXPECT_EQ(request.transferSize.value, 0u);
  EXPECT_EQ(request.timeout.value, 3u);
  EXPECT_EQ(request.windowSize.value, 16u);

  // The request object still holds the first datagram's options here, so the checks below also
  // prove that a reading clears what an earlier one left.
  const TftpRequestReading plain = Read(Datagram(1, {"a", "netascii"}), &request);
  ASSERT_EQ(plain.outcome, TftpRequestReading::kRequest);
  EXPECT_TRUE(request.netascii);
  EXPECT_FALSE(request.blockSize.asked || request.timeout.asked ||
               request.transferSize.asked || request.windowSize.asked);
}

// Each malformed or refused datagram: what comes of it, the error code and
// the reason.
TEST(TftpRequest, MalformedDatagramsAreRefusedOrDropped) {
  struct Case {
    Bytes datagram;
    TftpRequestReading::Outcome outcome;
    uint16_t code;
    const char* reason;
  };
  const auto refused = TftpRequestReading::kRefused;
  const auto dropped = TftpRequestReading::kDropped;
  const auto served = TftpRequestReading::kRequest;
  // Ranges are probed on both sides of their ends: blksize 7 and 65465 are refused, 8 and 65464
  // served. "99999999999" is more than 32 bits hold (4294967295) and is reported as not a number,
  // not as out of range.
  const Case cases[] = {
      {{}, dropped, 0, ""},
      {{0}, dropped, 0, ""},
      {Datagram(5, {"x"}), dropped, 0, ""},  // an error is never answered
      {Datagram(2, {"up.bin", "octet"}), refused, 2,
       "a write request: this server only sends files"},
      {Datagram(3, {}), refused, 4, "opcode 3 is not a read request"},
      {Datagram(4, {}), refused, 4, "opcode 4 is not a read request"},
      {Datagram(6, {}), refused, 4, "opcode 6 is not a read request"},
      {Datagram(0, {}), refused, 4, "opcode 0 is not a read request"},
      {Datagram(99, {"a", "octet"}), refused, 4, "opcode 99 is not a read request"},
      {Datagram(1, {}), refused, 4, "the file name has no terminating zero"},
      {Datagram(1, {"boot.0~"}), refused, 4, "the file name has no terminating zero"},
      {Datagram(1, {"boot.0"}), refused, 4, "the mode has no terminating zero"},
      {Datagram(1, {"boot.0", "octet~"}), refused, 4, "the mode has no terminating zero"},
      {Datagram(1, {"boot.0", "mail"}), refused, 4,
       "mode \"mail\" is not served: only octet and netascii"},
      {Datagram(1, {"boot.0", "oct\n"}), refused, 4,
       "mode \"oct\\x0A\" is not served: only octet and netascii"},
      {Datagram(1, {"boot.0", "octet", "blksize~"}), refused, 4,
       "an option name has no terminating zero"},
      {Datagram(1, {"boot.0", "octet", "blksize"}), refused, 4,
       "option \"blksize\" has no value"},
      {Datagram(1, {"boot.0", "octet", "blksize", "1432~"}), refused, 4,
       "option \"blksize\" has no value"},
      {Datagram(1, {"boot.0", "octet", "blksize", "512", "BLKSIZE", "1024"}), refused, 8,
       "option blksize given twice"},
      {Datagram(1, {"boot.0", "octet", "blksize", "0"}), refused, 8,
       "option blksize 0 is not from 8 to 65464"},
      {Datagram(1, {"boot.0", "octet", "blksize", "7"}), refused, 8,
       "option blksize 7 is not from 8 to 65464"},
      {Datagram(1, {"boot.0", "octet", "blksize", "65465"}), refused, 8,
       "option blksize 65465 is not from 8 to 65464"},
      {Datagram(1, {"boot.0", "octet", "blksize", "8"}), served, 0, ""},
      {Datagram(1, {"boot.0", "octet", "blksize", "65464"}), served, 0, ""},
      {Datagram(1, {"boot.0", "octet", "blksize", ""}), refused, 8,
       "option blksize \"\" is not a number"},
      {Datagram(1, {"boot.0", "octet", "blksize", "-512"}), refused, 8,
       "option blksize \"-512\" is not a number"},
      {Datagram(1, {"boot.0", "octet", "blksize", "99999999999"}), refused, 8,
       "option blksize \"99999999999\" is not a number"},
      {Datagram(1, {"boot.0", "octet", "windowsize", "0"}), refused, 8,
       "option windowsize 0 is not from 1 to 64"},
      {Datagram(1, {"boot.0", "octet", "windowsize", "65"}), refused, 8,
       "option windowsize 65 is not from 1 to 64"},
      {Datagram(1, {"boot.0", "octet", "windowsize", "64"}), served, 0, ""},
      {Datagram(1, {"boot.0", "octet", "timeout", "0"}), refused, 8,
       "option timeout 0 is not from 1 to 255"},
      {Datagram(1, {"boot.0", "octet", "timeout", "256"}), refused, 8,
       "option timeout 256 is not from 1 to 255"},
      {Datagram(1, {"boot.0", "octet", "tsize", "zero"}), refused, 8,
       "option tsize \"zero\" is not a number"},
      {Datagram(1, {"boot.0", "octet", "tsize", "0x10"}), refused, 8,
       "option tsize \"0x10\" is not a number"},
      {Datagram(1, {"boot.0", "octet", "tsize", "12 "}), refused, 8,
       "option tsize \"12 \" is not a number"},
      // Options the server does not know are passed over, twice too.
      {Datagram(1, {"boot.0", "octet", "rollover", "0", "rollover", "1"}), served, 0, ""},
      // Zeros after the last option pad the request.
      {Datagram(1, {"boot.0", "octet", "tsize", "0", "", ""}), served, 0, ""},
      {Datagram(1, {"boot.0", "octet", ""}), served, 0, ""},
  };
  for (const Case& c : cases) {
    // The raw bytes, zeros included, label a failure, as the rows have no names of their own.
    const std::string shown(c.datagram.begin(), c.datagram.end());
    TftpRequest request;
    const TftpRequestReading reading = Read(c.datagram, &request);
    EXPECT_EQ(reading.outcome, c.outcome) << shown << ": " << reading.reason;
    // Dropped and served rows are judged by their outcome alone; their code and reason columns are
    // not compared.
    if (c.outcome != refused) continue;
    EXPECT_EQ(reading.code, c.code) << shown;
    EXPECT_EQ(reading.reason, c.reason) << shown;
  }
}

// The name of a refused request is logged when it was read whole.
TEST(TftpRequest, TheNameIsKnownOnceItsZeroIsRead) {
  TftpRequest request;
  EXPECT_FALSE(Read(Datagram(1, {"boot.0~"}), &request).nameRead);
  // The mode is read after the name, so a bad mode refuses the request but leaves the name usable
  // for the log.
  const TftpRequestReading reading = Read(Datagram(1, {"boot.0", "mail"}), &request);
  EXPECT_TRUE(reading.nameRead);
  EXPECT_EQ(request.name, "boot.0");
}

TEST(TftpDatagrams, RepliesAreWrittenAsTheProtocolLaysThemOut) {
  uint8_t out[kTftpLargestDatagram];
  int length = WriteTftpError(out, 1, "no such file");
  // Datagram has no place for an error code, so its two bytes lead the text field: 0 5, 0 1, the
  // text, 0. The explicit length 2 is needed because a string made from the bare literal would end
  // at its first zero.
  EXPECT_EQ(Bytes(out, out + length), Datagram(5, {std::string("\x00\x01", 2) + "no such file"}));
  // Opcode and code take 4 bytes and the closing zero 1, which leaves 507 of the 600 characters.
  // The zero must survive the cut, hence the look at byte 511.
  length = WriteTftpError(out, 0, std::string(600, 'x'));  // cut to fit 512 bytes
  EXPECT_EQ(length, 512);
  EXPECT_EQ(out[511], 0);

  length = WriteTftpOptionAck(out, {{"blksize", 1432}, {"tsize", 33554433}});
  EXPECT_EQ(Bytes(out, out + length), Datagram(6, {"blksize", "1432", "tsize", "33554433"}));

  // The two bytes of 0xABCD differ, so a swapped block number would show.
  WriteTftpDataHeader(out, 0xABCD);
  // The parentheses around the braced list keep the macro from taking its commas for argument
  // separators.
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 3, 0xAB, 0xCD}));
}

TEST(TftpDatagrams, AClientsAckOrErrorIsRead) {
  struct Case {
    Bytes datagram;
    TftpClientDatagram::Kind kind;
    // The block of an acknowledgement or the code of an error, both sent high byte first.
    uint16_t number;
    const char* text;
  };
  const Case cases[] = {
      {{0, 4, 0xFF, 0xFE}, TftpClientDatagram::kAck, 0xFFFE, ""},
      {{0, 4, 0, 0, 9, 9}, TftpClientDatagram::kAck, 0, ""},  // trailing bytes do not matter
      {{0, 4, 0}, TftpClientDatagram::kOther, 0, ""},          // too short
      {{0, 5, 0, 8, 'n', 'o', 0}, TftpClientDatagram::kError, 8, "no"},
      {{0, 5, 0, 3, 'd', 'i', 's', 'k'}, TftpClientDatagram::kError, 3, "disk"},  // no zero
      {{0, 3, 0, 1, 'x'}, TftpClientDatagram::kOther, 0, ""},
      {{0, 1, 'a', 0, 'o', 0}, TftpClientDatagram::kOther, 0, ""},
  };
  for (const Case& c : cases) {
    const TftpClientDatagram datagram =
        ReadTftpClientDatagram(c.datagram.data(), static_cast<int>(c.datagram.size()));
    EXPECT_EQ(datagram.kind, c.kind);
    // Number and text are compared for every row, so a datagram of kind kOther must leave them 0
    // and empty, even where its bytes hold a block number, as in the data packet with block 1.
    EXPECT_EQ(datagram.number, c.number);
    EXPECT_EQ(datagram.text, c.text);
  }
}

}  // namespace
