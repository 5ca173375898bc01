#include "leases/address_probe.h"

#include <atomic>
#include <cstring>

#include "leases/echo_probes.h"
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

uint16_t GetLittleEndian16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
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
// datagram it concerns: enough to tell a probe's request by its
// destination, type, identifier and sequence.
bool ReadQuote(const uint8_t* quote, int length, ProbeDatagram* read) {
  const int header = IpHeaderLength(quote, length);
  if (header == 0 || quote[kProtocolAt] != kProtocolIcmp) return false;
  const uint8_t* icmp = quote + header;
  if (icmp[0] != kEchoRequest || std::memcmp(icmp + kIdentifierAt, kIdentifier, 2) != 0)
    return false;
  std::memcpy(&read->destination, quote + kDestinationAt, 4);
  read->sequence = GetLittleEndian16(icmp + kSequenceAt);
  return true;
}

}  // namespace

// A probe's socket is opened for its one echo and closed after it.
ProbeResult ProbeAddress(uint32_t ip, uint32_t timeoutMs, const int32_t* ttl) {
  EchoSocket socket;
  ProbeResult failed;
  if (!socket.Open(&failed.outcome)) return failed;
  if (ttl != nullptr && !socket.SetTtl(*ttl, &failed.outcome)) return failed;
  EchoProbes probes(socket, timeoutMs);
  probes.Probe(ip, 1, TickCount());
  while (!probes.Idle()) {
    const int ready = SocketWaitReadable(socket.handle(), probes.MsUntilDue(TickCount()));
    if (ready < 0 || (ready > 0 && !socket.ReadQueued(probes, TickCount()))) {
      failed.outcome = ProbeOutcome::kFailed;
      return failed;
    }
    probes.Tick(TickCount());
  }
  return probes.TakeNews().back().result;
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

uint16_t EchoSequence(const EchoPacket& request) {
  return GetLittleEndian16(request.bytes + kSequenceAt);
}

ProbeDatagram ReadProbeDatagram(const uint8_t* datagram, int length) {
  ProbeDatagram read;
  const int header = IpHeaderLength(datagram, length);
  if (header == 0) return read;
  read.ttl = datagram[kTtlAt];
  const uint8_t* icmp = datagram + header;
  const int icmpLength = length - header;
  const uint8_t* quote = icmp + kIcmpHeaderSize;
  const int quoteLength = icmpLength - kIcmpHeaderSize;
  switch (icmp[0]) {
    case kEchoReply:
      if (icmpLength >= kShortestEchoReply &&
          std::memcmp(icmp + kIdentifierAt, kIdentifier, 2) == 0) {
        read.reading = ProbeReading::kAnswer;
        read.sequence = GetLittleEndian16(icmp + kSequenceAt);
      }
      return read;
    case kDestinationUnreachable:
      if (ReadQuote(quote, quoteLength, &read)) read.reading = ProbeReading::kUnreachable;
      return read;
    case kTimeExceeded:
      if (ReadQuote(quote, quoteLength, &read)) read.reading = ProbeReading::kTimeExceeded;
      return read;
    default:
      return read;
  }
}

ProbeReading ReadingFor(const ProbeDatagram& datagram, uint32_t destination,
                        const EchoPacket& request) {
  if (datagram.reading == ProbeReading::kIgnored ||
      datagram.sequence != EchoSequence(request))
    return ProbeReading::kIgnored;
  if (datagram.reading != ProbeReading::kAnswer && datagram.destination != destination)
    return ProbeReading::kIgnored;
  return datagram.reading;
}
