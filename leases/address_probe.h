// The address probe: one ICMP echo request to an address, and a wait for
// its answer, to learn whether some host already uses the address.
#pragma once

#include <cstdint>

// Results of ProbeAddress other than a round-trip time (1 or more).
constexpr int32_t ProbeFailed = -1000;        // waiting or receiving failed
constexpr int32_t ProbeSocketError = -999;    // open, time-to-live or send failed
constexpr int32_t ProbeAccessDenied = -998;   // the same, refused as not allowed
constexpr int32_t ProbeTimeout = -997;        // no echo reply within the limit
constexpr int32_t ProbeUnreachable = -995;    // destination unreachable came
constexpr int32_t ProbeTimeExceeded = -994;   // time exceeded came

// Sends one echo request to ip (network order) and waits at most timeoutMs
// milliseconds. When ttl is given, the request leaves with that
// time-to-live and, after an echo reply, ttl holds the reply's. After a
// failure the last socket error is that of the failing step.
int32_t ProbeAddress(uint32_t ip, uint32_t timeoutMs, int32_t* ttl);

// The ones'-complement checksum of the Internet protocols, over 16-bit
// words in host order; stored in host order it reads right on the wire.
uint16_t InternetChecksum(const void* bytes, uint32_t length);

// The echo request as it goes on the wire. Its fields other than the
// checksum are written little-endian, and a reply is matched against them.
constexpr int kEchoPacketSize = 48;
struct EchoPacket {
  uint8_t bytes[kEchoPacketSize];
};

// Fills packet as the request of this sequence number (its low 16 bits go
// on the wire) stamped with this tick count.
void BuildEchoPacket(EchoPacket* packet, uint32_t sequence, uint32_t timeStamp);

// Builds the next request of the process, numbered from 1 up and stamped
// with the current tick count, in the one buffer that every probe of the
// calling thread reuses.
const EchoPacket& NextEchoPacket();

// What a datagram that reaches the waiting probe means to it.
enum class ProbeReading { kIgnored, kAnswer, kUnreachable, kTimeExceeded };

// Reads a datagram of the raw socket (its IPv4 header first) for the probe
// that sent request to destination (network order). An echo reply with the
// probe's identifier is the answer. Unreachable and time-exceeded messages
// count only when the datagram they quote is that very request: the kernel
// reports an earlier probe's failed address resolution seconds later, in
// the wait of another probe. Anything else is ignored. No byte past length
// is read.
ProbeReading ReadProbeDatagram(const uint8_t* datagram, int length,
                               uint32_t destination, const EchoPacket& request);
