#include "config/fixed_addresses.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/text.h"
#include "config/settings_store.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// The fixed address stored under a value name, or all-ones.
uint32_t ReadFixedAddress(const char* name) {
  char text[20];
  if (ReadSetting(SettingsKeyPath, name, text, sizeof text, kSettingText,
                  IniPath) == 0)
    return kNoAddress;
  return ParseAddress(text);
}

// A value name that spells a six-byte hardware address as FormatMac does,
// in either case (both stores find names whatever their case).
bool IsHardwareAddressName(const std::string& name) {
  if (name.size() != 17) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool colon = i % 3 == 2;
    if (colon ? name[i] != ':'
              : !std::isxdigit(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

void AddFixedAddresses(const std::vector<std::string>& names,
                       std::vector<uint32_t>* addresses) {
  for (const std::string& name : names) {
    if (!IsHardwareAddressName(name)) continue;
    const uint32_t address = ReadFixedAddress(name.c_str());
    if (address != kNoAddress) addresses->push_back(address);
  }
}

}  // namespace

uint32_t LookupStaticAddress(const DhcpMessage& message) {
  if ((message.htype != 1 && message.htype != 6) || message.hlen != 6)
    return kNoAddress;
  return ReadFixedAddress(FormatMac(message.chaddr, 6).text);
}

bool FixedAddressSet::Contains(uint32_t address) {
  if (!read_) {
    read_ = true;
    // The ini section of the settings is the key path's last part.
    const char* section = std::strrchr(SettingsKeyPath, '\\') + 1;
    AddFixedAddresses(IniReadNames(IniPath, section), &addresses_);
    AddFixedAddresses(SecondStoreNames(SettingsKeyPath), &addresses_);
    std::sort(addresses_.begin(), addresses_.end());
  }
  return std::binary_search(addresses_.begin(), addresses_.end(), address);
}
