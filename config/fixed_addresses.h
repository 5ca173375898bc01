// Fixed addresses: the ones that the operator assigned to hardware
// addresses in the settings store, each value named by its hardware address.
// Every request asks for them, so they are kept: read from both stores
// together, and again only when a look round finds the ini file's or the
// second store's stamp changed, or after this program wrote the settings.
#pragma once

#include <cstdint>
#include <memory>

#include "base/dhcp_message.h"

// The fixed address (network order) that the operator assigned to the
// client's hardware address, or all-ones when there is none.
uint32_t LookupStaticAddress(const DhcpMessage& message);

struct FixedAddresses;

// Every fixed address of the settings, whoever it belongs to, so that the
// pool never gives one to another client. The kept copy is taken at the
// first question: one set lives for one choice of an address.
class FixedAddressSet {
 public:
  // True when address (network order) is some hardware address's fixed one.
  bool Contains(uint32_t address);

 private:
  std::shared_ptr<const FixedAddresses> kept_;
};
