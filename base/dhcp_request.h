// A request as the service reads it: the options of each datagram walked
// once, and what request handling, the allocation and the reply read of
// them kept in a record of its own. The reply is written over the request
// in place, and a request that waits for probes is answered later: the
// record holds copies, never pointers into the message.
#pragma once

#include <cstdint>
#include <optional>

#include "base/dhcp_message.h"

// An option's value as the request carried it.
struct OptionValue {
  bool present = false;
  uint8_t length = 0;
  uint8_t bytes[255];
};

// The client's hardware address as the lease table finds it: chaddr's
// first min(hlen, 16) bytes, and hlen as the client sent it.
struct HardwareKey {
  uint8_t bytes[16] = {};
  uint8_t length = 0;
};

bool SameHardware(const HardwareKey& a, const HardwareKey& b);

// Option codes the record keeps that no reply writes.
constexpr uint8_t kOptionParameterList = 55;
constexpr uint8_t kOptionVendorClass = 60;
constexpr uint8_t kOptionClientId = 61;
constexpr uint8_t kOptionUserClass = 77;
constexpr uint8_t kOptionClientArchitecture = 93;
constexpr uint8_t kOptionClientMachineId = 97;
constexpr uint8_t kOptionIpxeEncapsulated = 175;

struct DhcpRequest {
  uint8_t type = kMessageTypeBootp;          // option 53; BOOTP without it
  bool cookie = false;                        // the DHCP magic cookie
  std::optional<uint32_t> requestedAddress;  // option 50, network order
  std::optional<uint32_t> serverId;          // option 54, network order
  OptionValue hostName;                       // 12
  OptionValue parameterList;                  // 55
  OptionValue vendorClass;                    // 60
  OptionValue clientId;                       // 61
  OptionValue userClass;                      // 77
  OptionValue clientArchitecture;             // 93
  OptionValue clientMachineId;                // 97
  bool ipxeEncapsulated = false;              // 175 is there
  HardwareKey hardware;
};

// Reads the record from a message as received (the area past the datagram
// cleared). Each option is the first of its code that lies wholly in the
// options area, as FindOption finds it; the message type is the byte
// after option 53's length, as MessageType reads it; an address option is
// its four bytes whatever its length byte says.
DhcpRequest ReadRequest(const DhcpMessage& message);
