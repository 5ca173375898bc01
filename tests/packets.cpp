/*
 * Builds requests field by field, reads options back out of replies, and puts together ICMP
 * datagrams as byte vectors. Calls chained on a Request change one stored message, options landing
 * at used_ in call order, and Build hands out a copy. Addresses stay in network order inside
 * messages and headers.
 */
#include "tests/packets.h"

#include <cstring>

#include "base/text.h"
#include "leases/address_probe.h"

Request::Request(uint8_t type, std::initializer_list<uint8_t> mac) {
  message_.op = 1;
  message_.htype = 1;
  message_.hlen = 6;
  message_.xid = 0x12345678;
  int i = 0;
  for (uint8_t b : mac) message_.chaddr[i++] = b;
  if (type != 0) {
    const uint8_t cookie[4] = {99, 130, 83, 99};
    std::memcpy(message_.cookie, cookie, 4);
    Option(kOptionMessageType, {type});
  }
}

Request& Request::Option(uint8_t code, std::initializer_list<uint8_t> value) {
  return Option(code, std::vector<uint8_t>(value));
}

// Code 53 with the single value 1, added first, gives the bytes 53, 1, 1 and leaves used_ at 3.
// The length is one byte, so a value can hold at most 255.
Request& Request::Option(uint8_t code, const std::vector<uint8_t>& value) {
  message_.options[used_++] = code;
  message_.options[used_++] = static_cast<uint8_t>(value.size());
  for (uint8_t b : value) message_.options[used_++] = b;
  return *this;
}

Request& Request::AddressOption(uint8_t code, const char* address) {
  const std::vector<uint8_t> bytes = AddressBytes(address);
  return Option(code, {bytes[0], bytes[1], bytes[2], bytes[3]});
}

Request& Request::Ciaddr(const char* address) {
  message_.ciaddr = ParseAddress(address);
  return *this;
}

Request& Request::Yiaddr(const char* address) {
  message_.yiaddr = ParseAddress(address);
  return *this;
}

Request& Request::Hardware(uint8_t htype, uint8_t hlen) {
  message_.htype = htype;
  message_.hlen = hlen;
  return *this;
}

DhcpMessage Request::Build() const {
  DhcpMessage message = message_;
  // Only the copy gets the mark and used_ stays put, so more options can follow a Build.
  if (HasMagicCookie(message)) message.options[used_] = kOptionEnd;
  return message;
}

std::map<int, std::vector<uint8_t>> ReplyOptionsOf(const DhcpMessage& reply,
                                                   int32_t length) {
  std::map<int, std::vector<uint8_t>> options;
  const uint8_t* area = reply.options;
  const int end = length - kOptionsOffset;
  for (int p = 0; p < end && area[p] != kOptionEnd;) {
    // A pad has no length byte, so p moves by one; an option with four value bytes moves it by
    // six.
    if (area[p] == kOptionPad) {
      ++p;
      continue;
    }
    const int n = area[p + 1];
    options[area[p]] = std::vector<uint8_t>(area + p + 2, area + p + 2 + n);
    p += 2 + n;
  }
  return options;
}

std::vector<uint8_t> AddressBytes(const char* address) {
  return NumberBytes(NetToHost(ParseAddress(address)));
}

std::vector<uint8_t> NumberBytes(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

namespace {

// An IPv4 header of 20 bytes for an ICMP datagram from source to
// destination.
std::vector<uint8_t> IcmpIpHeader(uint32_t source, uint32_t destination) {
  std::vector<uint8_t> header(20, 0);
  // Version 4 and five 32-bit words, hence 20 bytes; the total length and checksum stay zero.
  header[0] = 0x45;
  header[8] = 64;
  header[9] = 1;
  std::memcpy(&header[12], &source, 4);
  std::memcpy(&header[16], &destination, 4);
  return header;
}

const uint32_t kThisHost = 0x0100000A;  // 10.0.0.1, network order

}  // namespace

std::vector<uint8_t> EchoReplyDatagram(uint32_t ip, const EchoPacket& request) {
  std::vector<uint8_t> datagram = IcmpIpHeader(ip, kThisHost);
  datagram.insert(datagram.end(), request.bytes, request.bytes + kEchoPacketSize);
  datagram[20] = 0;  // an echo reply
  return datagram;
}

std::vector<uint8_t> IcmpErrorDatagram(uint8_t type, uint32_t ip, const EchoPacket& request) {
  // The outer header names only this host, so ip appears only as the quoted header's destination,
  // at offset 20 + 8 + 16 = 44.
  std::vector<uint8_t> datagram = IcmpIpHeader(kThisHost, kThisHost);
  const uint8_t header[8] = {type, 1, 0, 0, 0, 0, 0, 0};
  datagram.insert(datagram.end(), header, header + 8);
  const std::vector<uint8_t> quoted = IcmpIpHeader(kThisHost, ip);
  datagram.insert(datagram.end(), quoted.begin(), quoted.end());
  datagram.insert(datagram.end(), request.bytes, request.bytes + 8);
  return datagram;
}
