#include "base/dhcp_message.h"

#include <cstdio>
#include <cstring>

const MessageTypeNameRow MessageTypeNames[10] = {
    {kMessageTypeBootp, "BootP"},          {kMessageTypeDiscover, "DHCP Discover"},
    {kMessageTypeOffer, "DHCP Offer"},     {kMessageTypeRequest, "DHCP Rqst"},
    {kMessageTypeDecline, "DHCP decline"}, {kMessageTypeAck, "DHCP Ack"},
    {kMessageTypeNak, "DHCP Nak"},         {kMessageTypeRelease, "DHCP release"},
    {kMessageTypeInform, "DHCP inform"},   {9, "Invalid Pkt"},
};

bool HasMagicCookie(const DhcpMessage& message) {
  static const uint8_t kCookie[4] = {99, 130, 83, 99};
  return std::memcmp(message.cookie, kCookie, 4) == 0;
}

namespace {

// The first position at or after p that holds no pad byte (or the area's
// end). The area past a datagram is cleared, so most of a search is this:
// it steps 32 bytes at a time.
int PastPads(const uint8_t* area, int p) {
  for (uint64_t words[4]; p + 32 <= kOptionsSize; p += 32) {
    std::memcpy(words, area + p, 32);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
  }
  while (p < kOptionsSize && area[p] == kOptionPad) ++p;
  return p;
}

}  // namespace

// Every code but pad carries a length byte, the end option included: the
// walk steps over an end option like any other and finds what follows it.
int NextOptionAt(const uint8_t* area, int p) {
  return area[p] == kOptionPad ? PastPads(area, p) : p + 2 + area[p + 1];
}

const uint8_t* FindOption(const DhcpMessage& message, uint8_t code,
                          int32_t* length) {
  if (!HasMagicCookie(message)) return nullptr;
  const uint8_t* area = message.options;
  int p = 0;
  while (p + 1 < kOptionsSize && area[p] != code) p = NextOptionAt(area, p);
  if (p + 1 >= kOptionsSize) return nullptr;
  const int n = area[p + 1];
  if (p + 2 + n > kOptionsSize) return nullptr;
  if (length != nullptr) *length = n;
  return area + p + 2;
}

bool FindAddressOption(const DhcpMessage& message, uint8_t code,
                       uint32_t* address) {
  const uint8_t* value = FindOption(message, code);
  if (value == nullptr) return false;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(&message) + kMessageSize;
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && value + i < end; ++i) bytes[i] = value[i];
  std::memcpy(address, bytes, 4);
  return true;
}

uint8_t MessageType(const DhcpMessage& message) {
  const uint8_t* value = FindOption(message, kOptionMessageType);
  // A value of length 0 at the very end of the area has no byte of its own.
  if (value == nullptr || value >= message.options + kOptionsSize) return 0;
  return *value;
}

const char* MessageTypeName(uint32_t type) {
  for (int i = 0; i < 9; ++i)
    if (static_cast<uint32_t>(MessageTypeNames[i].type) == type)
      return MessageTypeNames[i].name;
  return MessageTypeNames[9].name;
}

MacText FormatMac(const uint8_t* bytes, int32_t length) {
  MacText result;
  result.text[0] = '\0';
  const int n = length < 0 ? 0 : (length > 16 ? 16 : length);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < n; ++i) {
    result.text[3 * i] = kDigits[bytes[i] >> 4];
    result.text[3 * i + 1] = kDigits[bytes[i] & 0xF];
    result.text[3 * i + 2] = ':';
  }
  if (n > 0) result.text[3 * n - 1] = '\0';
  return result;
}
