/*
 * Turns messages into framed bytes and a stream of bytes back into messages. The Encode functions
 * build a body, shorten what exceeds its bound and let Frame put the header before it. In the
 * other direction Take gathers the header, CheckHeader tests it against PipeBodyBound before any
 * body byte is stored, and Decode interprets the body once it is complete. The first failure is
 * kept in bad_ and ends the reader's use for good.
 */
#include "operator_pipe/pipe_framing.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kMagic[2] = {'P', 'M'};
// A row on the pipe: four cells of a length byte and at most 23 characters.
constexpr size_t kMostRowBytes = 4 * kPipeCellBytes;

void PutU32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

// Each byte is widened before its shift: a plain uint8_t would become a signed int, and a top byte
// of 128 or more does not fit one when shifted by 24.
uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A hello of version 1 becomes 12 bytes, in hex 50 4D 01 00 04 00 00 00 01 00 00 00. The body's
// length is not checked here, so callers must keep it within the type's bound.
std::string Frame(PipeType type, const std::string& body) {
  std::string frame;
  frame.reserve(kPipeHeaderBytes + body.size());
  frame.push_back(static_cast<char>(kMagic[0]));
  frame.push_back(static_cast<char>(kMagic[1]));
  const uint16_t code = static_cast<uint16_t>(type);
  frame.push_back(static_cast<char>(code & 0xFF));
  frame.push_back(static_cast<char>(code >> 8));
  PutU32(&frame, static_cast<uint32_t>(body.size()));
  frame += body;
  return frame;
}

// Stops at the first NUL or at bound, whichever comes first, so the result passes both the length
// and the NUL checks of the reader.
std::string Cut(const char* text, size_t bound) {
  return std::string(text, strnlen(text, bound));
}

bool HasNul(const uint8_t* bytes, size_t length) {
  return length > 0 && std::memchr(bytes, 0, length) != nullptr;
}

}  // namespace

// A type outside the enum matches no case and gives false with *bound untouched. The largest body
// is a lease list: 4 + 65536 * 96 = 6291460 bytes.
bool PipeBodyBound(PipeSide from, uint16_t type, size_t* bound) {
  switch (static_cast<PipeType>(type)) {
    case PipeType::kHello: *bound = 4; return true;
    case PipeType::kBye: *bound = kPipeMostReason; return true;
    case PipeType::kLogLine: *bound = kPipeMostText; return from == PipeSide::kService;
    case PipeType::kAlert: *bound = 4 + kPipeMostText; return from == PipeSide::kService;
    case PipeType::kLeasesChanged: *bound = 0; return from == PipeSide::kService;
    case PipeType::kLeaseList:
      *bound = 4 + kPipeMostLeaseRows * kMostRowBytes;
      return from == PipeSide::kService;
    case PipeType::kLeaseListAsk: *bound = 0; return from == PipeSide::kWindow;
  }
  return false;
}

std::string EncodeHello(uint32_t version) {
  std::string body;
  PutU32(&body, version);
  return Frame(PipeType::kHello, body);
}

std::string EncodeBye(const std::string& reason) {
  return Frame(PipeType::kBye, Cut(reason.c_str(), kPipeMostReason));
}

std::string EncodeLogLine(const char* text) {
  return Frame(PipeType::kLogLine, Cut(text, kPipeMostText));
}

std::string EncodeAlert(uint32_t style, const char* text) {
  std::string body;
  PutU32(&body, style);
  body += Cut(text, kPipeMostText);
  return Frame(PipeType::kAlert, body);
}

std::string EncodeLeasesChanged() { return Frame(PipeType::kLeasesChanged, ""); }

std::string EncodeLeaseList(const std::vector<PipeLeaseRow>& rows) {
  // The count is cut before it is written, so that it matches the rows that follow; Decode refuses
  // bytes left over after the counted rows.
  const size_t count = std::min<size_t>(rows.size(), kPipeMostLeaseRows);
  std::string body;
  body.reserve(4 + count * kMostRowBytes);
  PutU32(&body, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    for (const char* cell : rows[i].cells) {
      const size_t length = strnlen(cell, kPipeCellBytes - 1);
      body.push_back(static_cast<char>(length));
      body.append(cell, length);
    }
  }
  return Frame(PipeType::kLeaseList, body);
}

std::string EncodeLeaseListAsk() { return Frame(PipeType::kLeaseListAsk, ""); }

// The reason must not be empty, since Take knows a broken stream by a non-empty bad_.
PipeRead PipeReader::Fail(std::string reason) {
  bad_ = std::move(reason);
  return PipeRead::kBad;
}

// kMore here means only that the header is accepted; Take then goes on to the body, which may be
// empty and so already complete.
PipeRead PipeReader::CheckHeader() {
  if (header_[0] != kMagic[0] || header_[1] != kMagic[1])
    return Fail("a message without the magic");
  const uint16_t type = static_cast<uint16_t>(header_[2] | header_[3] << 8);
  const uint32_t length = GetU32(header_ + 4);
  size_t bound = 0;
  if (!PipeBodyBound(from_, type, &bound))
    return Fail("a message of type " + std::to_string(type) + ", which " +
                (from_ == PipeSide::kService ? "the service" : "a window") + " never sends");
  if (length > bound)
    return Fail("a message of type " + std::to_string(type) + " of " + std::to_string(length) +
                " bytes, more than its " + std::to_string(bound));
  type_ = static_cast<PipeType>(type);
  length_ = length;
  // The body grows as its bytes come: a header that claims much and is
  // followed by little costs only what came.
  body_.clear();
  return PipeRead::kMore;
}

PipeRead PipeReader::Decode(PipeMessage* message) {
  const uint8_t* body = body_.data();
  *message = PipeMessage();
  message->type = type_;
  switch (type_) {
    case PipeType::kHello:
      if (length_ != 4) return Fail("a hello of " + std::to_string(length_) + " bytes, not 4");
      message->number = GetU32(body);
      return PipeRead::kMessage;
    case PipeType::kAlert:
      if (length_ < 4) return Fail("an alert without its style");
      message->number = GetU32(body);
      body += 4;
      break;
    case PipeType::kLeaseList: {
      if (length_ < 4) return Fail("a lease list without its count");
      const uint32_t count = GetU32(body);
      if (count > kPipeMostLeaseRows)
        return Fail("a lease list of " + std::to_string(count) + " rows, more than " +
                    std::to_string(kPipeMostLeaseRows));
      size_t at = 4;
      message->rows.resize(count);
      for (PipeLeaseRow& row : message->rows) {
        for (char* cell : row.cells) {
          if (at >= length_) return Fail("a lease list that ends inside a row");
          const size_t cellLength = body_[at++];
          if (cellLength >= kPipeCellBytes)
            return Fail("a lease cell of " + std::to_string(cellLength) + " characters");
          // at is not past length_ here, so the subtraction cannot wrap. With 3 bytes left, a
          // length byte of 4 is refused before anything is copied.
          if (cellLength > length_ - at) return Fail("a lease list that ends inside a cell");
          if (HasNul(body + at, cellLength)) return Fail("a lease cell with a NUL byte");
          std::memcpy(cell, body + at, cellLength);
          cell[cellLength] = '\0';
          at += cellLength;
        }
      }
      if (at != length_) return Fail("a lease list with bytes after its rows");
      return PipeRead::kMessage;
    }
    // Their bound is 0, so CheckHeader has already refused any body.
    case PipeType::kLeasesChanged:
    case PipeType::kLeaseListAsk:
      return PipeRead::kMessage;
    case PipeType::kBye:
    case PipeType::kLogLine:
      break;
  }
  // Measured from body, which an alert has moved past its style: an alert of 10 bytes has 6 of
  // text, while a bye or a log line is text throughout.
  const size_t textLength = static_cast<size_t>(body_.data() + length_ - body);
  if (HasNul(body, textLength)) return Fail("a text with a NUL byte");
  message->text.assign(reinterpret_cast<const char*>(body), textLength);
  return PipeRead::kMessage;
}

// Returns after one message even when bytes remain, so the caller repeats the call while *size is
// above 0. A 12-byte hello in chunks of 5, 5 and 2 gives kMore twice: the second chunk ends the
// header with 3 bytes and starts the body with 2, and the third completes it.
PipeRead PipeReader::Take(const uint8_t** data, size_t* size, PipeMessage* message) {
  if (!bad_.empty()) return PipeRead::kBad;
  while (*size > 0) {
    if (taken_ < kPipeHeaderBytes) {
      const size_t part = std::min(*size, kPipeHeaderBytes - taken_);
      std::memcpy(header_ + taken_, *data, part);
      taken_ += part;
      *data += part;
      *size -= part;
      if (taken_ < kPipeHeaderBytes) return PipeRead::kMore;
      if (CheckHeader() == PipeRead::kBad) return PipeRead::kBad;
    }
    const size_t part = std::min(*size, length_ - body_.size());
    body_.insert(body_.end(), *data, *data + part);
    taken_ += part;
    *data += part;
    *size -= part;
    if (body_.size() == length_) {
      // Cleared before decoding, so that InMessage is false once the message is whole and the next
      // byte starts a new header.
      taken_ = 0;
      return Decode(message);
    }
  }
  // An empty body ends with its header, which the loop has seen; here only
  // a message that goes on is left.
  return PipeRead::kMore;
}
