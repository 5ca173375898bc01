// The BOOTP/DHCP message record: received into and answered in place.
#pragma once

#include <cstdint>

constexpr int kMessageSize = 1460;
constexpr int kHeaderSize = 236;   // the fixed header up to and including file
constexpr int kOptionsOffset = 240;
constexpr int kOptionsSize = kMessageSize - kOptionsOffset;

// Multi-byte fields are in network byte order; addresses stay that way.
struct DhcpMessage {
  uint8_t op;
  uint8_t htype;
  uint8_t hlen;
  uint8_t hops;
  uint32_t xid;
  uint16_t secs;
  uint16_t flags;
  uint32_t ciaddr;
  uint32_t yiaddr;
  uint32_t siaddr;
  uint32_t giaddr;
  uint8_t chaddr[16];
  char sname[64];
  char file[128];
  uint8_t cookie[4];
  uint8_t options[kOptionsSize];
};
static_assert(sizeof(DhcpMessage) == kMessageSize, "the record is 1460 bytes");

// Option codes the server reads or writes.
enum OptionCode : uint8_t {
  kOptionPad = 0,
  kOptionSubnetMask = 1,
  kOptionRouter = 3,
  kOptionDomainServer = 6,
  kOptionLogServer = 7,
  kOptionHostName = 12,
  kOptionBootFileSize = 13,
  kOptionDomainName = 15,
  kOptionNetbiosServer = 44,
  kOptionRequestedAddress = 50,
  kOptionLeaseTime = 51,
  kOptionMessageType = 53,
  kOptionServerId = 54,
  kOptionRenewalTime = 58,
  kOptionRebindingTime = 59,
  kOptionEnd = 255,
};

// The DHCP message types (option 53). A BOOTP request carries none, and
// MessageType reads it as kMessageTypeBootp. A nak is the reply that takes
// a client's address away.
constexpr uint8_t kMessageTypeBootp = 0;
constexpr uint8_t kMessageTypeDiscover = 1;
constexpr uint8_t kMessageTypeOffer = 2;
constexpr uint8_t kMessageTypeRequest = 3;
constexpr uint8_t kMessageTypeDecline = 4;
constexpr uint8_t kMessageTypeAck = 5;
constexpr uint8_t kMessageTypeNak = 6;
constexpr uint8_t kMessageTypeRelease = 7;
constexpr uint8_t kMessageTypeInform = 8;

// True when the options area carries the magic cookie 99, 130, 83, 99.
bool HasMagicCookie(const DhcpMessage& message);

// Where the option after the one at p of the options area begins (p + 1
// must lie in the area): past the pads that begin there, or past the
// code, length and value of the option there. FindOption walks the area
// so, and ReadRequest (base/dhcp_request.h) too.
int NextOptionAt(const uint8_t* area, int p);

// The first value byte of the first option with this code that lies wholly in
// the options area, or null (also without the cookie). length, when given,
// receives the option's length byte.
const uint8_t* FindOption(const DhcpMessage& message, uint8_t code,
                          int32_t* length = nullptr);

// Reads an address option (50, 54) as four bytes whatever its length byte
// says; bytes that would lie past the record read as 0. False when absent.
bool FindAddressOption(const DhcpMessage& message, uint8_t code,
                       uint32_t* address);

// The DHCP message type: option 53's first value byte, 0 for BOOTP.
uint8_t MessageType(const DhcpMessage& message);

// The log's name of a message type; "Invalid Pkt" past 8.
const char* MessageTypeName(uint32_t type);

struct MessageTypeNameRow {
  int32_t type;
  const char* name;
};
extern const MessageTypeNameRow MessageTypeNames[10];

// A hardware address as upper-case hex pairs joined by colons, at most 16
// bytes, in a buffer of the caller's own.
struct MacText {
  char text[52];
};
MacText FormatMac(const uint8_t* bytes, int32_t length);
