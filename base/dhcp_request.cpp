#include "base/dhcp_request.h"

#include <algorithm>
#include <cstring>

namespace {

// Four bytes from value on; those past the record read as 0.
uint32_t AddressAt(const DhcpMessage& message, const uint8_t* value) {
  const uint8_t* end = reinterpret_cast<const uint8_t*>(&message) + kMessageSize;
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && value + i < end; ++i) bytes[i] = value[i];
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  return address;
}

void Keep(OptionValue& kept, const uint8_t* value, int length) {
  kept.present = true;
  kept.length = static_cast<uint8_t>(length);
  std::memcpy(kept.bytes, value, static_cast<size_t>(length));
}

// The first option of each code is the one that counts: a later one of the
// same code is passed over.
void Take(DhcpRequest& request, const DhcpMessage& message, uint8_t code, const uint8_t* value,
          int length, bool* seen) {
  if (seen[code]) return;
  seen[code] = true;
  switch (code) {
    case kOptionMessageType:
      // A value of length 0 at the very end of the area has no byte of its own.
      if (value < message.options + kOptionsSize) request.type = *value;
      return;
    case kOptionRequestedAddress: request.requestedAddress = AddressAt(message, value); return;
    case kOptionServerId: request.serverId = AddressAt(message, value); return;
    case kOptionHostName: Keep(request.hostName, value, length); return;
    case kOptionParameterList: Keep(request.parameterList, value, length); return;
    case kOptionVendorClass: Keep(request.vendorClass, value, length); return;
    case kOptionClientId: Keep(request.clientId, value, length); return;
    case kOptionUserClass: Keep(request.userClass, value, length); return;
    case kOptionClientArchitecture: Keep(request.clientArchitecture, value, length); return;
    case kOptionClientMachineId: Keep(request.clientMachineId, value, length); return;
    case kOptionIpxeEncapsulated: request.ipxeEncapsulated = true; return;
    default: return;
  }
}

void ReadOptions(DhcpRequest& request, const DhcpMessage& message) {
  const uint8_t* area = message.options;
  bool seen[256] = {};
  for (int p = 0; p + 1 < kOptionsSize; p = NextOptionAt(area, p)) {
    if (area[p] == kOptionPad) continue;
    const int length = area[p + 1];
    if (p + 2 + length > kOptionsSize) return;  // neither it nor any after it is whole
    Take(request, message, area[p], area + p + 2, length, seen);
  }
}

}  // namespace

bool SameHardware(const HardwareKey& a, const HardwareKey& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

DhcpRequest ReadRequest(const DhcpMessage& message) {
  DhcpRequest request;
  request.hardware.length = message.hlen;
  std::memcpy(request.hardware.bytes, message.chaddr,
              std::min<size_t>(message.hlen, sizeof message.chaddr));
  request.cookie = HasMagicCookie(message);
  if (request.cookie) ReadOptions(request, message);
  return request;
}
