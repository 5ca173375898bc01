#include "leases/address_probe.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace {

enum IcmpType : uint8_t {
  kEchoReply = 0,
  kDestinationUnreachable = 3,
  kEchoRequest = 8,
  kTimeExceeded = 11,
};

// Offsets in the echo request.
constexpr int kChecksumAt = 2;
constexpr int kIdentifierAt = 4;
constexpr int kSequenceAt = 6;
constexpr int kTimeStampAt = 12;
constexpr int kDataAt = 16;
constexpr uint8_t kIdentifier[2] = {0xD8, 0x00};

// A received datagram starts with its IPv4 header, whose length field is
// read; so is that of the datagram an error message quotes.
constexpr int kShortestIpHeader = 20;
constexpr int kProtocolAt = 9;
constexpr int kDestinationAt = 16;
constexpr uint8_t kProtocolIcmp = 1;
constexpr int kTtlAt = 8;
// Room for the answer and for an error quoting the request, each with the
// largest IP headers.
constexpr int kReceiveBufferSize = 324;
// Type, code, checksum and four more bytes: the identifier and sequence of
// an echo message, unused in an error, whose quote follows them.
constexpr int kIcmpHeaderSize = 8;
// An echo reply must hold the echoed time stamp to give a round-trip time.
constexpr int kShortestEchoReply = kTimeStampAt + 4;

// Each core probes on its own service thread, so each thread builds its
// requests in a buffer of its own; the counter is the process's, so that no
// two probes of one process carry one sequence.
thread_local EchoPacket echoPacket;
std::atomic<uint32_t> sequenceCounter{1};

void PutLittleEndian(uint8_t* at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
         uint32_t{at[3]} << 24;
}

// The length of the IPv4 header at the start of length bytes, or 0 when it
// is malformed or the bytes cannot hold it and an ICMP header after it.
int IpHeaderLength(const uint8_t* datagram, int length) {
  if (length < kShortestIpHeader) return 0;
  const int header = (datagram[0] & 0x0F) * 4;
  if (header < kShortestIpHeader || length - header < kIcmpHeaderSize) return 0;
  return header;
}

// An error quotes the IP header and at least the first eight bytes of the
// datagram it concerns: enough to tell this probe's request by its
// destination, type, identifier and sequence.
bool QuotesRequest(const uint8_t* quote, int length, uint32_t destination,
                   const EchoPacket& request) {
  const int header = IpHeaderLength(quote, length);
  if (header == 0 || quote[kProtocolAt] != kProtocolIcmp ||
      std::memcmp(quote + kDestinationAt, &destination, 4) != 0)
    return false;
  const uint8_t* icmp = quote + header;
  return icmp[0] == kEchoRequest &&
         std::memcmp(icmp + kIdentifierAt, request.bytes + kIdentifierAt, 4) == 0;
}

// The reply echoes the request's time stamp. A stamp from the future (a
// forged or foreign reply) must not pass for one of the negative codes, so
// anything below 1 is 1.
int32_t RoundTrip(const uint8_t* reply, int length) {
  const uint8_t* icmp = reply + IpHeaderLength(reply, length);
  const uint32_t elapsed = TickCount() - GetLittleEndian32(icmp + kTimeStampAt);
  return elapsed >= 1 && elapsed <= INT32_MAX ? static_cast<int32_t>(elapsed)
                                              : 1;
}

int32_t OpenOrSendFailure() {
  return LastSocketError() == kErrorAccessDenied ? ProbeAccessDenied
                                                 : ProbeSocketError;
}

// Elapsed time is taken as the difference of tick counts, so a tick count
// that wraps during the wait does not end it early or late.
int32_t AwaitAnswer(SocketHandle socket, uint32_t ip, const EchoPacket& request,
                    uint32_t timeoutMs, int32_t* ttl) {
  const uint32_t start = TickCount();
  uint8_t datagram[kReceiveBufferSize];
  for (;;) {
    const uint32_t elapsed = TickCount() - start;
    if (elapsed >= timeoutMs) return ProbeTimeout;
    const int ready = SocketWaitReadable(socket, timeoutMs - elapsed);
    if (ready == 0) return ProbeTimeout;
    if (ready < 0) return ProbeFailed;
    const int length = SocketReceive(socket, datagram, sizeof datagram, nullptr);
    // Neither the answer nor an error about the request is this long (an
    // error quoting a DHCP reply of this host is), and the receive has
    // dropped it.
    if (length < 0 && LastSocketError() == kErrorMessageTooLong) continue;
    if (length < 0) return ProbeFailed;
    switch (ReadProbeDatagram(datagram, length, ip, request)) {
      case ProbeReading::kUnreachable:
        return ProbeUnreachable;
      case ProbeReading::kTimeExceeded:
        return ProbeTimeExceeded;
      case ProbeReading::kAnswer:
        // A reply taken after the limit is as good as none.
        if (TickCount() - start > timeoutMs) return ProbeTimeout;
        if (ttl != nullptr) *ttl = datagram[kTtlAt];
        return RoundTrip(datagram, length);
      case ProbeReading::kIgnored:
        break;
    }
  }
}

int32_t ProbeWith(SocketHandle socket, uint32_t ip, uint32_t timeoutMs,
                  int32_t* ttl) {
  if (ttl != nullptr && !SocketSetTtl(socket, *ttl)) return OpenOrSendFailure();
  const EchoPacket& packet = NextEchoPacket();
  if (SocketSendTo(socket, packet.bytes, kEchoPacketSize, ip, 0, nullptr) !=
      kEchoPacketSize)
    return OpenOrSendFailure();
  return AwaitAnswer(socket, ip, packet, timeoutMs, ttl);
}

}  // namespace

// The caller reads a failure's cause from the last socket error, which
// closing the socket must not overwrite.
int32_t ProbeAddress(uint32_t ip, uint32_t timeoutMs, int32_t* ttl) {
  const SocketHandle socket = RawIcmpSocketOpen();
  if (socket == kInvalidSocket) return OpenOrSendFailure();
  const int32_t result = ProbeWith(socket, ip, timeoutMs, ttl);
  const int error = LastSocketError();
  SocketClose(socket);
  SetLastSocketError(error);
  return result;
}

uint16_t InternetChecksum(const void* bytes, uint32_t length) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  uint32_t sum = 0;
  uint16_t word;
  for (; length >= 2; at += 2, length -= 2) {
    std::memcpy(&word, at, 2);
    sum += word;
  }
  if (length == 1) {
    const uint8_t last[2] = {at[0], 0};
    std::memcpy(&word, last, 2);
    sum += word;
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

void BuildEchoPacket(EchoPacket* packet, uint32_t sequence,
                     uint32_t timeStamp) {
  uint8_t* bytes = packet->bytes;
  std::memset(bytes, 0, kEchoPacketSize);
  bytes[0] = kEchoRequest;
  std::memcpy(bytes + kIdentifierAt, kIdentifier, 2);
  PutLittleEndian(bytes + kSequenceAt, sequence, 2);
  PutLittleEndian(bytes + kTimeStampAt, timeStamp, 4);
  for (int i = kDataAt; i < kEchoPacketSize; ++i)
    bytes[i] = static_cast<uint8_t>(0x20 + (i - kDataAt));
  const uint16_t checksum = InternetChecksum(bytes, kEchoPacketSize);
  std::memcpy(bytes + kChecksumAt, &checksum, 2);
}

const EchoPacket& NextEchoPacket() {
  BuildEchoPacket(&echoPacket, sequenceCounter++, TickCount());
  return echoPacket;
}

ProbeReading ReadProbeDatagram(const uint8_t* datagram, int length,
                               uint32_t destination, const EchoPacket& request) {
  const int header = IpHeaderLength(datagram, length);
  if (header == 0) return ProbeReading::kIgnored;
  const uint8_t* icmp = datagram + header;
  const int icmpLength = length - header;
  const uint8_t* quote = icmp + kIcmpHeaderSize;
  const int quoteLength = icmpLength - kIcmpHeaderSize;
  switch (icmp[0]) {
    case kEchoReply:
      return icmpLength >= kShortestEchoReply &&
                     std::memcmp(icmp + kIdentifierAt, kIdentifier, 2) == 0
                 ? ProbeReading::kAnswer
                 : ProbeReading::kIgnored;
    case kDestinationUnreachable:
      return QuotesRequest(quote, quoteLength, destination, request)
                 ? ProbeReading::kUnreachable
                 : ProbeReading::kIgnored;
    case kTimeExceeded:
      return QuotesRequest(quote, quoteLength, destination, request)
                 ? ProbeReading::kTimeExceeded
                 : ProbeReading::kIgnored;
    default:
      return ProbeReading::kIgnored;
  }
}
