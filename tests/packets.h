// Boot requests for tests, and a reader of the options a reply carries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "base/dhcp_message.h"

// A boot request from a client with a six-byte Ethernet address. Type 0
// makes a BOOTP request without the magic cookie; any other type a DHCP
// message carrying option 53 with it.
class Request {
 public:
  Request(uint8_t type, std::initializer_list<uint8_t> mac);
  Request& Option(uint8_t code, std::initializer_list<uint8_t> value);
  Request& Option(uint8_t code, const std::vector<uint8_t>& value);
  Request& AddressOption(uint8_t code, const char* address);
  Request& Ciaddr(const char* address);
  Request& Yiaddr(const char* address);
  Request& Hardware(uint8_t htype, uint8_t hlen);
  // The message as the receiver holds it: the end mark after the options.
  DhcpMessage Build() const;

 private:
  DhcpMessage message_{};
  int used_ = 0;
};

// The options of a reply from offset 240 up to its end mark, by code.
std::map<int, std::vector<uint8_t>> ReplyOptionsOf(const DhcpMessage& reply,
                                                   int32_t length);

// The four bytes of a network-order address value.
std::vector<uint8_t> AddressBytes(const char* address);
std::vector<uint8_t> NumberBytes(uint32_t value);  // network order

// What the raw socket hands over about an echo request to ip: the echo
// reply of its host, or an ICMP error of this type (3 unreachable, 11 time
// exceeded) that quotes it; each with its IPv4 header first.
struct EchoPacket;
std::vector<uint8_t> EchoReplyDatagram(uint32_t ip, const EchoPacket& request);
std::vector<uint8_t> IcmpErrorDatagram(uint8_t type, uint32_t ip, const EchoPacket& request);
