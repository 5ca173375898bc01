// Fixed addresses: the ones that the operator assigned to hardware
// addresses in the settings store, each value named by its hardware address.
// Every request asks for them, so they are kept: read from both stores
// together, and again only when a look round finds the ini file's or the
// second store's stamp changed, or after this program wrote the settings.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/dhcp_message.h"
#include "base/stamp_watch.h"

struct FixedAddresses;
struct CoreSettings;  // config/core_settings.h, which holds the copy

// The kept copy of a core's fixed addresses, and what tells when to read
// them again.
struct FixedAddressCopy {
  std::mutex mutex;
  StampWatch ini;
  StampWatch store;
  uint64_t writes = 0;  // SettingsWrites() when it was read
  std::string iniPath;  // the ini file it was read from
  std::shared_ptr<const FixedAddresses> kept;
};

// The fixed address (network order) that the operator assigned to the
// client's hardware address in the stores of settings, if any.
std::optional<uint32_t> LookupStaticAddress(CoreSettings& settings, const DhcpMessage& message);

// A value name that spells a six-byte hardware address: six two-digit hex
// numbers in either case, joined by colons (as FormatMac writes them) or
// by dashes (as Windows' ipconfig prints them). Each spelling names the
// same client.
bool IsHardwareAddressName(const std::string& name);

// The text of a hardware address's value, as the stores hold it.
struct FixedText {
  std::string name;  // as the store spells it
  std::string text;  // as much as is read of it
  bool found;        // false for a second store's text too long to read
  bool fromIni;
};
// Each hardware address of both stores once, the ini file's first, with the
// text that gives its fixed address.
std::vector<FixedText> FixedTexts(const char* ini);
// Those whose text is not a dotted address: their clients get no fixed
// address.
std::vector<FixedText> UnreadableFixedAddresses(const char* ini);

// One fixed address and the client it belongs to.
struct FixedAssignment {
  MacText hardware;  // as FormatMac writes it
  uint32_t address;  // network order
};
// Every fixed address of the settings, in the order of the hardware
// addresses.
std::vector<FixedAssignment> FixedAssignments(CoreSettings& settings);

// Every fixed address of the settings, whoever it belongs to, so that the
// pool never gives one to another client. The kept copy is taken at the
// first question: one set lives for one choice of an address.
class FixedAddressSet {
 public:
  explicit FixedAddressSet(CoreSettings& settings) : settings_(settings) {}
  // True when address (network order) is some hardware address's fixed one.
  bool Contains(uint32_t address);

 private:
  CoreSettings& settings_;
  std::shared_ptr<const FixedAddresses> kept_;
};

// The fixed addresses that came into the settings, each told once: every
// call looks at the kept copy (read again when its source changed) and
// returns, in the order of the hardware addresses, the assignments that
// the copy of the last call lacked or held for another address. The first
// call returns them all.
class FixedAddressNews {
 public:
  std::vector<FixedAssignment> Added(CoreSettings& settings);

 private:
  std::shared_ptr<const FixedAddresses> seen_;
};
