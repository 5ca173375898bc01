/*
 * Translates between raw TFTP datagrams and the structs the rest of the server works with, keeping
 * no state between calls. A request is read with a cursor that starts after the opcode and steps
 * over one zero-terminated text at a time: name, mode, then option pairs, which are matched
 * against a single table of names and ranges. The first field that does not fit ends the reading
 * with a code and a reason for the error packet. The writers fill a buffer whose room the caller
 * provides and, except for the fixed data header, return the length used.
 */
#include "tftp/tftp_packet.h"

#include <strings.h>

#include <cstring>

#include "base/text.h"

namespace {

// As much of a client's text (a mode, an option's name or value) as a
// reason quotes, escaped so that it cannot break a log line.
constexpr uint32_t kQuotedLength = 32;
// An error packet stays within the 512 bytes every client takes.
constexpr size_t kLongestErrorText = 512 - kTftpHeaderSize - 1;

std::string Quoted(const std::string& text) {
  return "\"" + EscapedCut(text, kQuotedLength) + "\"";
}

// High byte first: the bytes 1 and 2 read as 258. Two bytes must be there, so callers check the
// length beforehand.
uint16_t ReadShort(const uint8_t* data) { return static_cast<uint16_t>(data[0] << 8 | data[1]); }

void WriteShort(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// Takes the zero-terminated text that starts at *at, bounded by end; false
// when it has no zero before the end.
bool TakeText(const uint8_t* data, int length, int* at, std::string* text) {
  // With the cursor at length the search covers no bytes and finds nothing, so an absent field
  // fails just like an unterminated one. On failure neither the cursor nor the text changes.
  const void* zero = std::memchr(data + *at, 0, static_cast<size_t>(length - *at));
  if (zero == nullptr) return false;
  const int end = static_cast<int>(static_cast<const uint8_t*>(zero) - data);
  text->assign(reinterpret_cast<const char*>(data + *at), static_cast<size_t>(end - *at));
  *at = end + 1;
  return true;
}

// Also true when no bytes are left, so a single zero at the very end counts as padding.
bool OnlyZerosFrom(const uint8_t* data, int length, int at) {
  for (; at < length; ++at)
    if (data[at] != 0) return false;
  return true;
}

TftpRequestReading Refused(uint16_t code, std::string reason, bool nameRead) {
  TftpRequestReading reading;
  reading.outcome = TftpRequestReading::kRefused;
  reading.code = code;
  reading.reason = std::move(reason);
  reading.nameRead = nameRead;
  return reading;
}

// A decimal number and nothing else, of at most 10 digits.
bool ReadNumber(const std::string& text, uint64_t* value) {
  // Ten digits stay below 10^10, so the sum below cannot overflow 64 bits. Leading zeros count
  // towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = number;
  return true;
}

struct KnownOption {
  const char* name;
  // A pointer to member lets one loop fill whichever option of the request the matching row names.
  TftpOption TftpRequest::*field;
  uint64_t least;
  uint64_t most;
};

// tsize in a read request is 0, but any number is taken: the reply tells
// the size whatever the client guessed.
const KnownOption kKnownOptions[] = {
    {"blksize", &TftpRequest::blockSize, kTftpSmallestBlockSize, kTftpLargestBlockSize},
    {"timeout", &TftpRequest::timeout, 1, kTftpLargestTimeout},
    {"tsize", &TftpRequest::transferSize, 0, 9999999999ull},
    {"windowsize", &TftpRequest::windowSize, 1, kTftpLargestWindow},
};

// Takes one option pair; a refusal's reason, or an empty text.
std::string TakeOption(const std::string& name, const std::string& value,
                       TftpRequest* request) {
  for (const KnownOption& known : kKnownOptions) {
    if (strcasecmp(name.c_str(), known.name) != 0) continue;
    TftpOption& option = request->*known.field;
    // The flag is set only after a value has passed its checks; a bad value refuses the whole
    // request, so no later pair is read.
    if (option.asked) return "option " + std::string(known.name) + " given twice";
    uint64_t number;
    if (!ReadNumber(value, &number))
      return "option " + std::string(known.name) + " " + Quoted(value) + " is not a number";
    if (number < known.least || number > known.most)
      return "option " + std::string(known.name) + " " + value + " is not from " +
             std::to_string(known.least) + " to " + std::to_string(known.most);
    option.asked = true;
    option.value = number;
    return std::string();
  }
  return std::string();  // an option the server does not know is left out of its answer
}

}  // namespace

TftpRequestReading ReadTftpRequest(const uint8_t* data, int length, TftpRequest* request) {
  *request = TftpRequest();
  // A default reading has the outcome kDropped, which gets no answer.
  if (length < 2) return TftpRequestReading();
  const uint16_t opcode = ReadShort(data);
  if (opcode == kTftpError) return TftpRequestReading();
  if (opcode == kTftpWriteRequest)
    return Refused(kTftpAccessViolation, "a write request: this server only sends files", false);
  if (opcode != kTftpReadRequest)
    return Refused(kTftpIllegalOperation,
                   "opcode " + std::to_string(opcode) + " is not a read request", false);
  int at = 2;
  if (!TakeText(data, length, &at, &request->name))
    return Refused(kTftpIllegalOperation, "the file name has no terminating zero", false);
  std::string mode;
  if (!TakeText(data, length, &at, &mode))
    return Refused(kTftpIllegalOperation, "the mode has no terminating zero", true);
  // The mode is compared without regard to case, so "NETASCII" and "Octet" are both accepted.
  request->netascii = strcasecmp(mode.c_str(), "netascii") == 0;
  if (!request->netascii && strcasecmp(mode.c_str(), "octet") != 0)
    return Refused(kTftpIllegalOperation,
                   "mode " + Quoted(mode) + " is not served: only octet and netascii", true);
  // After "blksize", "1432" and two more zeros, the next name is empty and the rest is zeros, so
  // the loop stops. An empty name with other bytes behind it is taken as an unknown option, and
  // its value is skipped too.
  while (at < length) {
    std::string name, value;
    if (!TakeText(data, length, &at, &name))
      return Refused(kTftpIllegalOperation, "an option name has no terminating zero", true);
    // Zeros after the last option are padding, not an option.
    if (name.empty() && OnlyZerosFrom(data, length, at)) break;
    if (!TakeText(data, length, &at, &value))
      return Refused(kTftpIllegalOperation, "option " + Quoted(name) + " has no value", true);
    // Options before a refused one have already been stored, so the request is complete only when
    // the outcome is kRequest.
    const std::string refusal = TakeOption(name, value, request);
    if (!refusal.empty()) return Refused(kTftpOptionRefused, refusal, true);
  }
  TftpRequestReading reading;
  reading.outcome = TftpRequestReading::kRequest;
  reading.nameRead = true;
  return reading;
}

bool IsTftpRequest(const uint8_t* data, int length) {
  if (length < 2) return false;
  const uint16_t opcode = ReadShort(data);
  return opcode == kTftpReadRequest || opcode == kTftpWriteRequest;
}

int WriteTftpError(uint8_t* out, uint16_t code, const std::string& text) {
  WriteShort(out, kTftpError);
  WriteShort(out + 2, code);
  // At most 507 bytes of text fit: 4 of header, 507 and the closing zero make 512.
  const size_t length = text.size() < kLongestErrorText ? text.size() : kLongestErrorText;
  std::memcpy(out + kTftpHeaderSize, text.data(), length);
  out[kTftpHeaderSize + length] = 0;
  return kTftpHeaderSize + static_cast<int>(length) + 1;
}

int WriteTftpOptionAck(uint8_t* out, const std::vector<TftpOptionValue>& options) {
  WriteShort(out, kTftpOptionAck);
  int at = 2;
  for (const TftpOptionValue& option : options) {
    const std::string value = std::to_string(option.value);
    for (const std::string& text : {std::string(option.name), value}) {
      // The extra byte copies the terminating zero of c_str(). For blksize 1432 the datagram is 2
      // + 8 + 5 = 15 bytes.
      std::memcpy(out + at, text.c_str(), text.size() + 1);
      at += static_cast<int>(text.size()) + 1;
    }
  }
  return at;
}

void WriteTftpDataHeader(uint8_t* out, uint16_t block) {
  WriteShort(out, kTftpData);
  WriteShort(out + 2, block);
}

TftpClientDatagram ReadTftpClientDatagram(const uint8_t* data, int length) {
  TftpClientDatagram datagram;
  // Shorter datagrams stay kOther. Bytes after an acknowledgement's first four are ignored.
  if (length < kTftpHeaderSize) return datagram;
  const uint16_t opcode = ReadShort(data);
  if (opcode != kTftpAck && opcode != kTftpError) return datagram;
  datagram.kind = opcode == kTftpAck ? TftpClientDatagram::kAck : TftpClientDatagram::kError;
  datagram.number = ReadShort(data + 2);
  if (datagram.kind == TftpClientDatagram::kError) {
    const uint8_t* text = data + kTftpHeaderSize;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(length - kTftpHeaderSize));
    // An error text without a zero runs to the end of the datagram; a bare four-byte error gives
    // an empty text.
    const size_t size = zero != nullptr ? static_cast<const uint8_t*>(zero) - text
                                        : static_cast<size_t>(length - kTftpHeaderSize);
    datagram.text.assign(reinterpret_cast<const char*>(text), size);
  }
  return datagram;
}
