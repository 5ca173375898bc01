// The address probe: ICMP echo requests to an address, and what comes back
// about them, to learn whether some host already uses the address.
#pragma once

#include <cstdint>

// What a probe of an address found.
enum class ProbeOutcome : uint8_t {
  kAnswered,      // an echo reply came
  kTimeout,       // no echo reply within the limit
  kUnreachable,   // destination unreachable came about the request
  kTimeExceeded,  // time exceeded came about the request
  kFailed,        // waiting or receiving failed
  kSocketError,   // open, time-to-live or send failed
  kAccessDenied,  // the same, refused as not allowed
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kTimeout;
  uint32_t roundTripMs = 0;  // answered: 1 or more
  uint8_t ttl = 0;           // answered: the reply's time-to-live
  // Only silence leaves an address free: an answer or any error counts as
  // an address in use.
  bool silent() const { return outcome == ProbeOutcome::kTimeout; }
};

// The probes' limit for one echo when an address is chosen for a client.
constexpr uint32_t kProbeLimitMs = 500;

// Sends one echo request to ip (network order) and waits at most timeoutMs
// milliseconds. When ttl is given, the request leaves with that
// time-to-live. After a failure the last socket error is that of the
// failing step. Only the start's check of the right to probe waits so: the
// service's probes run from its loop (leases/echo_probes.h).
ProbeResult ProbeAddress(uint32_t ip, uint32_t timeoutMs, const int32_t* ttl);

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

// What a datagram of the raw socket is to the probes.
enum class ProbeReading { kIgnored, kAnswer, kUnreachable, kTimeExceeded };

// A datagram of the raw socket (its IPv4 header first) as the probes read
// it: an echo reply with the probes' identifier is an answer, to the
// request of its sequence; an unreachable or time-exceeded message counts
// only when the datagram it quotes is a request of the probes (its
// destination and sequence are kept); anything else is ignored. No byte
// past length is read.
struct ProbeDatagram {
  ProbeReading reading = ProbeReading::kIgnored;
  uint16_t sequence = 0;     // of the request answered or quoted
  uint32_t destination = 0;  // an error's: where the quoted request went
  uint8_t ttl = 0;           // the datagram's own time-to-live
};
ProbeDatagram ReadProbeDatagram(const uint8_t* datagram, int length);

// What the datagram is to the probe that sent request to destination
// (network order): an answer or error about that very request, else
// ignored. The kernel reports an earlier probe's failed address resolution
// seconds later, and many probes share one socket, so neither an error nor
// an answer counts for another request.
ProbeReading ReadingFor(const ProbeDatagram& datagram, uint32_t destination,
                        const EchoPacket& request);

// The sequence (its low 16 bits) that request carries.
uint16_t EchoSequence(const EchoPacket& request);
