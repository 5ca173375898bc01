// TFTP datagrams (RFC 1350, with the options of RFC 2347 to 2349 and
// 7440): a read request with its options, read from the bytes a client
// sent, and the datagrams the server writes and reads during a transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TftpOpcode : uint16_t {
  kTftpReadRequest = 1,
  kTftpWriteRequest = 2,
  kTftpData = 3,
  kTftpAck = 4,
  kTftpError = 5,
  kTftpOptionAck = 6,
};

enum TftpErrorCode : uint16_t {
  kTftpNotDefined = 0,
  kTftpFileNotFound = 1,
  kTftpAccessViolation = 2,
  kTftpIllegalOperation = 4,
  kTftpUnknownTransfer = 5,
  kTftpOptionRefused = 8,
};

constexpr uint32_t kTftpDefaultBlockSize = 512;
constexpr uint32_t kTftpSmallestBlockSize = 8;
constexpr uint32_t kTftpLargestBlockSize = 65464;
constexpr uint32_t kTftpLargestTimeout = 255;     // seconds
constexpr uint32_t kTftpLargestWindow = 64;       // blocks
constexpr int kTftpHeaderSize = 4;                // opcode and block number
constexpr int kTftpLargestDatagram = kTftpHeaderSize + static_cast<int>(kTftpLargestBlockSize);

// An option of a request: whether the client asked for it, and its value.
struct TftpOption {
  bool asked = false;
  uint64_t value = 0;
};

struct TftpRequest {
  std::string name;  // as the client sent it, without its zero
  bool netascii = false;
  TftpOption blockSize;     // "blksize"
  TftpOption timeout;       // "timeout", seconds
  TftpOption transferSize;  // "tsize"
  TftpOption windowSize;    // "windowsize"
};

// What a datagram to the server's port asks for.
struct TftpRequestReading {
  enum Outcome { kRequest, kRefused, kDropped } outcome = kDropped;
  uint16_t code = kTftpIllegalOperation;  // the error packet's code, when refused
  std::string reason;                     // its text, and the log's
  bool nameRead = false;                  // request->name holds the client's name
};

// Reads a read request and its options, bounded by length. A write
// request, any other opcode, a field without its terminating zero, a mode
// other than octet or netascii, an option without its value are refused
// (error 2 or 4); a known option given twice or with a value that is not
// a number in its range is refused with error 8. Options the server does
// not know are passed over. An error packet, and a datagram too short for
// an opcode, are dropped: an error is never answered.
TftpRequestReading ReadTftpRequest(const uint8_t* data, int length, TftpRequest* request);

// Whether a datagram asks for a transfer: a read or a write request.
bool IsTftpRequest(const uint8_t* data, int length);

// The datagrams the server writes; each returns its length in out, which
// has room for kTftpLargestDatagram bytes (an error's text is cut to fit
// 512 bytes).
int WriteTftpError(uint8_t* out, uint16_t code, const std::string& text);
struct TftpOptionValue {
  const char* name;
  uint64_t value;
};
int WriteTftpOptionAck(uint8_t* out, const std::vector<TftpOptionValue>& options);
void WriteTftpDataHeader(uint8_t* out, uint16_t block);

// A datagram from a client during a transfer: an acknowledgement of a
// block, an error that ends the transfer, or anything else.
struct TftpClientDatagram {
  enum Kind { kAck, kError, kOther } kind = kOther;
  uint16_t number = 0;  // the block acknowledged, or the error's code
  std::string text;     // the error's text, up to its zero or the end
};
TftpClientDatagram ReadTftpClientDatagram(const uint8_t* data, int length);
