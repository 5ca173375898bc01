// The messages between the service and its window over the local pipe.
// Every message is an 8-byte header and a body:
//
//   bytes 0-1  'P' 'M'           the magic
//   bytes 2-3  type              little-endian (PipeType)
//   bytes 4-7  body length       little-endian, at most the type's bound
//
// A reader knows which side it reads from and takes only that side's
// types, each with a length no larger than its bound, so that it never
// holds more than one message of the largest type that side may send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The framing this code speaks; a hello of another version is told this
// one and dropped.
constexpr uint32_t kPipeVersion = 1;

constexpr size_t kPipeHeaderBytes = 8;
constexpr size_t kPipeMostText = 4096;       // a log line or an alert
constexpr size_t kPipeMostReason = 256;      // a bye's reason
constexpr uint32_t kPipeMostLeaseRows = 65536;
constexpr size_t kPipeCellBytes = 24;        // a cell of the lease list, its end included

enum class PipeType : uint16_t {
  kHello = 1,          // both ways: u32 version
  kBye = 2,            // both ways: the reason, text
  kLogLine = 3,        // service: one line of the log, text
  kAlert = 4,          // service: u32 message-box style, then the text
  kLeasesChanged = 5,  // service: empty; the list may be asked for
  kLeaseList = 6,      // service: u32 row count, then each row's four cells
  kLeaseListAsk = 7,   // window: empty; the whole list is wanted
};

// The side whose messages a reader reads.
enum class PipeSide { kService, kWindow };

// One row of the lease list as the window shows it: allocated at, IP, MAC,
// renew at; each cell at most kPipeCellBytes - 1 characters. On the pipe a
// cell is one length byte and its characters.
struct PipeLeaseRow {
  char cells[4][kPipeCellBytes];
};

struct PipeMessage {
  PipeType type = PipeType::kBye;
  uint32_t number = 0;  // the version of a hello, the style of an alert
  std::string text;     // the line, the alert, the reason of a bye
  std::vector<PipeLeaseRow> rows;
};

// Whether the side sends messages of that type, and the largest body one
// may have.
bool PipeBodyBound(PipeSide from, uint16_t type, size_t* bound);

// Whole messages, header and body, ready to be written. A text longer than
// its bound is cut to it; a list of more than kPipeMostLeaseRows rows
// takes the first ones.
std::string EncodeHello(uint32_t version);
std::string EncodeBye(const std::string& reason);
std::string EncodeLogLine(const char* text);
std::string EncodeAlert(uint32_t style, const char* text);
std::string EncodeLeasesChanged();
std::string EncodeLeaseList(const std::vector<PipeLeaseRow>& rows);
std::string EncodeLeaseListAsk();

// What a reader made of the bytes so far.
enum class PipeRead {
  kMessage,  // *message holds one whole message
  kMore,     // every byte given is taken; the message goes on
  kBad,      // the stream is broken (BadReason tells why): drop the connection
};

// Reads a stream of messages from bytes in chunks of any size.
class PipeReader {
 public:
  explicit PipeReader(PipeSide from) : from_(from) {}

  // Takes bytes from *data (at most *size of them) up to the end of one
  // message, and moves *data and *size past what it took. Once it has
  // said kBad it says so again, taking nothing.
  PipeRead Take(const uint8_t** data, size_t* size, PipeMessage* message);
  // Whether a message has begun and not ended: bytes of it wait here.
  bool InMessage() const { return taken_ > 0; }
  const std::string& BadReason() const { return bad_; }

 private:
  PipeRead Fail(std::string reason);
  PipeRead CheckHeader();
  PipeRead Decode(PipeMessage* message);

  PipeSide from_;
  uint8_t header_[kPipeHeaderBytes] = {};
  std::vector<uint8_t> body_;
  size_t taken_ = 0;  // bytes of the current message, header included
  PipeType type_ = PipeType::kBye;
  size_t length_ = 0;
  std::string bad_;
};
