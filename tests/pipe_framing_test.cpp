/*
 * Checks that the encoders and PipeReader agree on the byte format of the pipe's messages, and
 * that broken or cut streams end as expected. Most tests are tables: each row gives bytes and the
 * side that sent them, ReadAll runs them through a new reader and turns the outcome into one
 * string, and ExpectEachChunking compares that string for several chunk sizes. Well-formed streams
 * come from the encoders, while Header and Raw build frames whose type, length and body a test
 * picks freely. Two tests drive a reader directly, because they look at what Take leaves unread.
 */
#include "operator_pipe/pipe_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A header as the bytes a client may send, whatever they claim.
std::string Header(const char* magic, uint16_t type, uint32_t length) {
  // Copies exactly two characters and looks for no terminator, so magic must point to at least
  // two.
  std::string header(magic, 2);
  // Type and length go out low byte first, whatever the machine's own order: type 3 becomes 03 00,
  // and length 4097 (0x1001) becomes 01 10 00 00. That makes 8 bytes of header with the magic.
  header.push_back(static_cast<char>(type & 0xFF));
  header.push_back(static_cast<char>(type >> 8));
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>(length >> shift));
  return header;
}

// The length is the body's true size, so a refusal of such a frame comes from its type, its size
// limit or its content, not from a length that disagrees with the body.
std::string Raw(uint16_t type, const std::string& body) {
  return Header("PM", type, static_cast<uint32_t>(body.size())) + body;
}

PipeLeaseRow Row(const char* allocated, const char* ip, const char* mac, const char* renew) {
  PipeLeaseRow row = {};
  const char* cells[4] = {allocated, ip, mac, renew};
  // The row starts zeroed and the copy stops one byte short of the cell, so each cell stays
  // terminated and longer text is cut.
  for (int i = 0; i < 4; ++i) std::strncpy(row.cells[i], cells[i], kPipeCellBytes - 1);
  return row;
}

// A message in a few words, so that a table can say what it expects.
std::string Describe(const PipeMessage& message) {
  // There is no default case, so a type value outside the list falls through to the "?" at the
  // end.
  switch (message.type) {
    case PipeType::kHello: return "hello " + std::to_string(message.number);
    case PipeType::kBye: return "bye " + message.text;
    case PipeType::kLogLine: return "line " + message.text;
    case PipeType::kAlert: return "alert " + std::to_string(message.number) + " " + message.text;
    case PipeType::kLeasesChanged: return "news";
    case PipeType::kLeaseListAsk: return "ask";
    case PipeType::kLeaseList: {
      std::string text = "list " + std::to_string(message.rows.size());
      // The brackets make an empty cell visible, as "[]".
      for (const PipeLeaseRow& row : message.rows)
        for (const char* cell : row.cells) text += std::string(" [") + cell + "]";
      return text;
    }
  }
  return "?";
}

// What a reader of the side makes of the bytes fed in chunks of chunk
// bytes: each message described, then "more" (a message goes on), "end"
// (every message whole) or "bad: " and the reason.
std::string ReadAll(PipeSide from, const std::string& bytes, size_t chunk) {
  PipeReader reader(from);
  std::string result;
  // Starts as anything but kBad, so that the loop below takes the first chunk.
  PipeRead last = PipeRead::kMessage;
  for (size_t at = 0; at < bytes.size() && last != PipeRead::kBad; at += chunk) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    size_t size = std::min(chunk, bytes.size() - at);
    // One chunk may hold several messages, and Take moves data and size past what it used. The
    // loop ends at size 0, so a message has to come from the same Take that uses its last byte,
    // even one without a body; otherwise it would be missing from the result.
    while (size > 0) {
      PipeMessage message;
      last = reader.Take(&data, &size, &message);
      // Leaves only the inner loop; the outer one then stops on its own check of last, and no
      // later chunk is fed.
      if (last == PipeRead::kBad) break;
      if (last == PipeRead::kMessage) result += Describe(message) + "; ";
    }
  }
  if (last == PipeRead::kBad) return result + "bad: " + reader.BadReason();
  return result + (reader.InMessage() ? "more" : "end");
}

struct Case {
  const char* name;
  // The side that sent the bytes, not the one reading them: it decides which types are accepted.
  PipeSide from;
  std::string bytes;
  std::string read;
};

void ExpectEachChunking(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A chunk of size() + 1 feeds the whole stream at once, while 1 cuts between every two bytes.
    // Chunks of 3 bring an 8-byte header as 3, 3 and 2 bytes, the last of them together with the
    // first byte of the body, if there is one.
    for (size_t chunk : {c.bytes.size() + 1, size_t{1}, size_t{3}, size_t{7}, size_t{64}})
      EXPECT_EQ(ReadAll(c.from, c.bytes, chunk), c.read) << c.name << ", chunks of " << chunk;
  }
}

const PipeSide kService = PipeSide::kService;
const PipeSide kWindow = PipeSide::kWindow;

TEST(PipeFraming, EveryMessageReadsBackAsWritten) {
  const std::vector<PipeLeaseRow> rows = {
      Row("12/22 13:34:29", "10.77.0.101", "C6:AB:39:0C:C1:AF", "12/22 13:34:29"),
      Row("12/22 13:30:00", "10.77.0.100", "02:00:00:00:00:01", "")};
  // The alert's style 0x10 reads as 16 because Describe prints decimals. The hello of 7 passes
  // because the reader hands on the version number without judging it.
  ExpectEachChunking({
      {"the service's messages", kService,
       EncodeHello(kPipeVersion) + EncodeLogLine("Starting DHCP thread") +
           EncodeAlert(0x10, "Can not allocate memory") + EncodeLeasesChanged() +
           EncodeLeaseList(rows) + EncodeLeaseList({}) + EncodeBye("the service stops"),
       "hello 1; line Starting DHCP thread; alert 16 Can not allocate memory; news; "
       "list 2 [12/22 13:34:29] [10.77.0.101] [C6:AB:39:0C:C1:AF] [12/22 13:34:29] "
       "[12/22 13:30:00] [10.77.0.100] [02:00:00:00:00:01] []; list 0; "
       "bye the service stops; end"},
      {"a window's messages", kWindow,
       EncodeHello(7) + EncodeLeaseListAsk() + EncodeBye("the window closes"),
       "hello 7; ask; bye the window closes; end"},
      {"an empty line and an empty bye", kService, EncodeLogLine("") + EncodeBye(""),
       "line ; bye ; end"},
  });
}

TEST(PipeFraming, TextsAndListsAreCutToTheirBounds) {
  const std::string longLine(kPipeMostText + 100, 'x');
  PipeReader reader(kService);
  const std::string frame = EncodeLogLine(longLine.c_str());
  EXPECT_EQ(frame.size(), kPipeHeaderBytes + kPipeMostText);
  const std::string longReason(1000, 'r');
  EXPECT_EQ(EncodeBye(longReason).size(), kPipeHeaderBytes + kPipeMostReason);

  // Five rows over the limit: the encoder must write the count of the rows it kept. A count of all
  // the rows would make the reader refuse the list, and rows left behind the count would be bytes
  // after the list.
  std::vector<PipeLeaseRow> many(kPipeMostLeaseRows + 5,
                                 Row("01/01 00:00:00", "10.0.0.1", "02:00:00:00:00:01", ""));
  const std::string list = EncodeLeaseList(many);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(list.data());
  size_t size = list.size();
  PipeMessage message;
  ASSERT_EQ(reader.Take(&data, &size, &message), PipeRead::kMessage) << reader.BadReason();
  EXPECT_EQ(message.rows.size(), kPipeMostLeaseRows);
  EXPECT_EQ(size, 0u);
}

// Bytes no reader takes: each drops the connection, with its reason, as
// soon as the header or the body shows it, whatever the chunks.
TEST(PipeFraming, BrokenStreamsAreRefusedWithTheirReason) {
  const std::string hello = EncodeHello(kPipeVersion);
  // A list body is a 4-byte row count, low byte first, then four cells a row, each a length byte
  // and its characters. So 01 00 01 00 claims 65537 rows, and 0x18 announces 24 characters. The
  // cell with a NUL is followed by three empty cells, which completes the row and leaves the NUL
  // as the only fault. Bodies with NUL bytes need an explicit length, or the string would end at
  // the first one. "\x01" "a" is split because a hex escape would swallow the a as another digit.
  ExpectEachChunking({
      {"garbage", kWindow, "GET / HTTP/1.1\r\n\r\n", "bad: a message without the magic"},
      {"a good message, then garbage", kWindow, hello + "xxxxxxxxxx",
       "hello 1; bad: a message without the magic"},
      {"the magic's second byte wrong", kService, Header("PX", 3, 0),
       "bad: a message without the magic"},
      {"an oversized line, refused at its header", kService, Header("PM", 3, 4097),
       "bad: a message of type 3 of 4097 bytes, more than its 4096"},
      {"a length of 4 GiB", kWindow, Header("PM", 2, 0xFFFFFFFF),
       "bad: a message of type 2 of 4294967295 bytes, more than its 256"},
      {"an ask with a body", kWindow, Raw(7, "x"),
       "bad: a message of type 7 of 1 bytes, more than its 0"},
      {"a hello of 3 bytes", kWindow, Raw(1, "abc"), "bad: a hello of 3 bytes, not 4"},
      {"an unknown type", kWindow, Raw(99, ""),
       "bad: a message of type 99, which a window never sends"},
      {"type 0", kService, Raw(0, ""), "bad: a message of type 0, which the service never sends"},
      {"a log line from a window", kWindow, EncodeLogLine("forged"),
       "bad: a message of type 3, which a window never sends"},
      {"an ask from the service", kService, EncodeLeaseListAsk(),
       "bad: a message of type 7, which the service never sends"},
      {"a line with a NUL", kService, Raw(3, std::string("a\0b", 3)),
       "bad: a text with a NUL byte"},
      {"an alert without its style", kService, Raw(4, "ab"), "bad: an alert without its style"},
      {"a list without its count", kService, Raw(6, "ab"), "bad: a lease list without its count"},
      {"a list of too many rows", kService, Raw(6, std::string("\x01\x00\x01\x00", 4)),
       "bad: a lease list of 65537 rows, more than 65536"},
      {"a list that ends inside a row", kService,
       Raw(6, std::string("\x01\x00\x00\x00\x01" "a\x00", 7)),
       "bad: a lease list that ends inside a row"},
      {"a list that ends inside a cell", kService,
       Raw(6, std::string("\x01\x00\x00\x00\x05" "ab", 7)),
       "bad: a lease list that ends inside a cell"},
      {"a cell of 24 characters", kService,
       Raw(6, std::string("\x01\x00\x00\x00\x18", 5) + std::string(24, 'c')),
       "bad: a lease cell of 24 characters"},
      {"a cell with a NUL", kService,
       Raw(6, std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00", 9)),
       "bad: a lease cell with a NUL byte"},
      {"a list with bytes after its rows", kService,
       Raw(6, std::string("\x00\x00\x00\x00z", 5)), "bad: a lease list with bytes after its rows"},
  });
}

// A stream cut anywhere is a message that goes on, never a message made up.
TEST(PipeFraming, HalfAMessageWaitsForTheRest) {
  // The hello takes 12 bytes, 8 of header and 4 of body, so the cuts at 4 and 8 fall inside its
  // header and right after it. Dropping the last 3 bytes leaves 17 of the line's 20 characters.
  const std::string whole = EncodeHello(kPipeVersion) + EncodeLogLine("Starting DHCP thread");
  ExpectEachChunking({
      {"half a header", kService, whole.substr(0, 4), "more"},
      {"a header without its body", kService, whole.substr(0, 8), "more"},
      {"a hello and half a line", kService, whole.substr(0, whole.size() - 3), "hello 1; more"},
  });
}

TEST(PipeFraming, AReaderThatSaidBadSaysItAgainAndTakesNothing) {
  PipeReader reader(kWindow);
  // The valid hello behind the garbage must not revive the reader: it does not search for the next
  // magic.
  const std::string bytes = "garbage" + EncodeHello(kPipeVersion);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t size = bytes.size();
  PipeMessage message;
  ASSERT_EQ(reader.Take(&data, &size, &message), PipeRead::kBad);
  // Taken after the first refusal, since how much that call used is left open; only the second
  // call must use nothing.
  const size_t left = size;
  EXPECT_EQ(reader.Take(&data, &size, &message), PipeRead::kBad);
  EXPECT_EQ(size, left);
}

}  // namespace
