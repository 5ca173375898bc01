#include "config/setting_table.h"

#include <cstdint>
#include <strings.h>

#include "config/fixed_addresses.h"

namespace {

// Where a field of the record lies.
#define FIELD(member) offsetof(DhcpSettings, member), sizeof(DhcpSettings::member)

constexpr NumberBounds kNotANumber = {0, 0, Beyond::kJudged, nullptr, nullptr};
// Up to the addresses left above the pool's start, which the reload and the
// form test.
constexpr NumberBounds kPoolSizes = {0, INT32_MAX, Beyond::kJudged, nullptr, nullptr};
constexpr NumberBounds kLeaseMinutes = {1, kLongestLeaseMinutes, Beyond::kRefused, "minutes",
                                        "1440 for a day"};
// 0 is an empty slot; ExtraOptionProblem judges the others.
constexpr NumberBounds kOptionCodes = {0, 254, Beyond::kJudged, nullptr, nullptr};
constexpr int32_t kMostTftpTransfers = 64;
constexpr NumberBounds kTftpTransfers = {1, kMostTftpTransfers, Beyond::kDefault, nullptr,
                                         nullptr};
// A mode is switched, not counted: a text that is neither 0 nor 1 is
// refused, so that a misspelt switch never starts a server that gives
// addresses beside the one that does.
constexpr NumberBounds kProxyModes = {0, 1, Beyond::kRefused, nullptr,
                                      "1 for the proxy mode, 0 for a server that gives addresses"};

constexpr NumberBounds kHttpPorts = {0, 65535, Beyond::kDefault, nullptr, nullptr};

constexpr ValueForm kAddress = ValueForm::kAddress;

constexpr ValueForm kAddressList = ValueForm::kAddressList;
constexpr ValueForm kNumber = ValueForm::kNumber;
constexpr ValueForm kText = ValueForm::kText;
constexpr ValueForm kPath = ValueForm::kPath;
constexpr InForce kNow = InForce::kAtReload;
constexpr InForce kNextStart = InForce::kAtNextStart;
constexpr std::string SettingsForm::*kNoField = nullptr;

// Where a member of extra-option slot n lies in the record.
constexpr size_t SlotOffset(int slot, size_t member) {
  return offsetof(DhcpSettings, extraOptions) +
         static_cast<size_t>(slot - 1) * sizeof(ExtraOption) + member;
}

// clang-format off
// Extra-option slot n: ten rows made from one.
constexpr SettingDescriptor OptionNumber(const char* name, int slot, std::string SettingsForm::*field = kNoField) {
  return {name, kNumber, SlotOffset(slot, offsetof(ExtraOption, number)), 4, 0, kOptionCodes, field, kNow, true, "Extra options"};
}
constexpr SettingDescriptor OptionValue(const char* name, int slot, std::string SettingsForm::*field = kNoField) {
  return {name, kText, SlotOffset(slot, offsetof(ExtraOption, value)), 128, 0, kNotANumber, field, kNow, true, "Extra options"};
}

const SettingDescriptor kRows[] = {
  // name             form          field                 default               bounds          form field                 in force    saved  --check
  {"IP_Pool",         kAddress,     FIELD(poolStart),     0,                    kNotANumber,    &SettingsForm::poolStart,  kNow,       true,  "Pool"},
  {"PoolSize",        kNumber,      FIELD(poolSize),      0,                    kPoolSizes,     &SettingsForm::poolSize,   kNow,       true,  "Pool"},
  {"BootFile",        kText,        FIELD(bootFile),      0,                    kNotANumber,    &SettingsForm::bootFile,   kNow,       true,  "Boot file"},
  // Set in the ini file only; a save leaves their lines as they are.
  {"BootFileBios",    kText,        FIELD(bootFileBios),  0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"BootFileUefi",    kText,        FIELD(bootFileUefi),  0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"BootFileUefi32",  kText,        FIELD(bootFileUefi32), 0,                   kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"BootFileArm64",   kText,        FIELD(bootFileArm64), 0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"BootFileArm32",   kText,        FIELD(bootFileArm32), 0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"BootFileIpxe",    kText,        FIELD(bootFileIpxe),  0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"HttpBootFile",    kText,        FIELD(httpBootFile),  0,                    kNotANumber,    kNoField,                  kNow,       false, "Boot file"},
  {"DNS",             kAddressList, FIELD(dns),           0,                    kNotANumber,    &SettingsForm::dns,        kNow,       true,  "DNS/WINS"},
  {"Mask",            kAddress,     FIELD(mask),          0,                    kNotANumber,    &SettingsForm::mask,       kNow,       true,  "Mask"},
  {"Gateway",         kAddress,     FIELD(gateway),       0,                    kNotANumber,    &SettingsForm::gateway,    kNow,       true,  "Router"},
  {"DomainName",      kText,        FIELD(domainName),    0,                    kNotANumber,    &SettingsForm::domainName, kNow,       true,  "Domain name"},
  {"Lease (minutes)", kNumber,      FIELD(leaseMinutes),  kDefaultLeaseMinutes, kLeaseMinutes,  kNoField,                  kNow,       true,  "Lease time"},
  OptionNumber("AddOptionNumber1", 1, &SettingsForm::optionNumber), OptionValue("AddOptionValue1", 1, &SettingsForm::optionValue),
  OptionNumber("AddOptionNumber2", 2), OptionValue("AddOptionValue2", 2),
  OptionNumber("AddOptionNumber3", 3), OptionValue("AddOptionValue3", 3),
  OptionNumber("AddOptionNumber4", 4), OptionValue("AddOptionValue4", 4),
  OptionNumber("AddOptionNumber5", 5), OptionValue("AddOptionValue5", 5),
  OptionNumber("AddOptionNumber6", 6), OptionValue("AddOptionValue6", 6),
  OptionNumber("AddOptionNumber7", 7), OptionValue("AddOptionValue7", 7),
  OptionNumber("AddOptionNumber8", 8), OptionValue("AddOptionValue8", 8),
  OptionNumber("AddOptionNumber9", 9), OptionValue("AddOptionValue9", 9),
  OptionNumber("AddOptionNumber10", 10), OptionValue("AddOptionValue10", 10),
  // Empty: pelmora.leases.csv beside the ini file; "none": in memory only.
  // A front end may give it in place (ChooseLeaseFile), as it may Interfaces
  // (ChooseInterfaces).
  {"LeaseFile",       kPath,        FIELD(leaseFile),     0,                    kNotANumber,    kNoField,                  kNextStart, false, "Lease file"},
  // Empty: the interfaces on the pool's subnet; "*": every one.
  {"Interfaces",      kText,        FIELD(interfaces),    0,                    kNotANumber,    kNoField,                  kNextStart, false, "Interfaces"},
  {"TftpRoot",        kPath,        FIELD(tftpRoot),      0,                    kNotANumber,    kNoField,                  kNextStart, false, "TFTP root"},
  {"TftpTransfers",   kNumber,      FIELD(tftpTransfers), kMostTftpTransfers,   kTftpTransfers, kNoField,                  kNextStart, false, "TFTP root"},
  // 0: no HTTP; else TftpRoot is served read-only over HTTP on that port.
  {"HttpPort",        kNumber,      FIELD(httpPort),      0,                    kHttpPorts,     kNoField,                  kNextStart, false, "HTTP"},
  // 1: no addresses, boot files for PXE and HTTP boot clients alone
  // (config/proxy_mode.h).
  {"ProxyDhcp",       kNumber,      FIELD(proxyDhcp),     0,                    kProxyModes,    kNoField,                  kNextStart, false, "Proxy DHCP"},
  // Each hardware address its own name (config/fixed_addresses.h).
  {nullptr, ValueForm::kHardwareAddressMap, 0, 0, 0, kNotANumber, kNoField, InForce::kAtNextRequest, false, "Fixed addresses"},
};
// clang-format on

#undef FIELD

}  // namespace

const SettingRows SettingDescriptors = {kRows, sizeof kRows / sizeof kRows[0]};

void* SettingField(DhcpSettings& settings, const SettingDescriptor& row) {
  return reinterpret_cast<char*>(&settings) + row.offset;
}

const void* SettingField(const DhcpSettings& settings, const SettingDescriptor& row) {
  return reinterpret_cast<const char*>(&settings) + row.offset;
}

bool IsSettingName(const std::string& name) {
  for (const SettingDescriptor& row : SettingDescriptors) {
    if (row.form == ValueForm::kHardwareAddressMap ? IsHardwareAddressName(name)
                                                   : strcasecmp(name.c_str(), row.name) == 0)
      return true;
  }
  return false;
}

std::string NextStartNames() {
  std::string names, last;
  for (const SettingDescriptor& row : SettingDescriptors) {
    if (row.inForce != InForce::kAtNextStart) continue;
    if (!last.empty()) names += (names.empty() ? "" : ", ") + last;
    last = row.name;
  }
  return names.empty() ? last : names + " and " + last;
}
