// Fixed addresses: the ones that the operator assigned to hardware
// addresses in the settings store, each value named by its hardware address.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dhcp_message.h"

// The fixed address (network order) that the operator assigned to the
// client's hardware address, or all-ones when there is none.
uint32_t LookupStaticAddress(const DhcpMessage& message);

// Every fixed address of the settings, whoever it belongs to, so that the
// pool never gives one to another client. The stores are read at the first
// question only: one set lives for one choice of an address.
class FixedAddressSet {
 public:
  // True when address (network order) is some hardware address's fixed one.
  bool Contains(uint32_t address);

 private:
  bool read_ = false;
  std::vector<uint32_t> addresses_;  // sorted
};
