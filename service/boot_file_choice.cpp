#include "service/boot_file_choice.h"

#include <cstring>

namespace {

constexpr int kNoArchitecture = -1;

// The rows of BootFileSettings.
enum : int { kIpxeRow, kHttpRow, kBiosRow, kUefiRow, kUefi32Row, kArm64Row, kArm32Row, kBootFileRow };

bool SameText(const uint8_t* bytes, int length, const char* text) {
  return length == static_cast<int>(std::strlen(text)) && std::memcmp(bytes, text, length) == 0;
}

// Option 77 as a list of (length, text) items, or as the plain text
// "iPXE" that iPXE itself sends.
bool UserClassIsIpxe(const uint8_t* value, int length) {
  if (SameText(value, length, "iPXE")) return true;
  for (int p = 0; p < length; p += 1 + value[p]) {
    const int item = value[p];
    if (p + 1 + item > length) return false;
    if (SameText(value + p + 1, item, "iPXE")) return true;
  }
  return false;
}

bool IsIpxe(const DhcpRequest& request) {
  if (request.ipxeEncapsulated) return true;
  const OptionValue& userClass = request.userClass;
  return userClass.present && UserClassIsIpxe(userClass.bytes, userClass.length);
}

// The 5 digits after "PXEClient:Arch:" in option 60.
int VendorClassArchitecture(const DhcpRequest& request) {
  static const char kPrefix[] = "PXEClient:Arch:";
  constexpr int kPrefixLength = sizeof kPrefix - 1;
  constexpr int kDigits = 5;
  const OptionValue& vendorClass = request.vendorClass;
  const uint8_t* value = vendorClass.bytes;
  if (!vendorClass.present || vendorClass.length < kPrefixLength + kDigits ||
      std::memcmp(value, kPrefix, kPrefixLength) != 0)
    return kNoArchitecture;
  int architecture = 0;
  for (int i = kPrefixLength; i < kPrefixLength + kDigits; ++i) {
    if (value[i] < '0' || value[i] > '9') return kNoArchitecture;
    architecture = architecture * 10 + (value[i] - '0');
  }
  return architecture;
}

// Option 60 of UEFI HTTP boot, "HTTPClient:Arch:...".
bool VendorClassIsHttp(const DhcpRequest& request) {
  static const char kPrefix[] = "HTTPClient";
  const OptionValue& vendorClass = request.vendorClass;
  return vendorClass.present && vendorClass.length >= static_cast<int>(sizeof kPrefix - 1) &&
         std::memcmp(vendorClass.bytes, kPrefix, sizeof kPrefix - 1) == 0;
}

// The first 16-bit type of option 93, else what option 60 says.
int ClientArchitecture(const DhcpRequest& request) {
  const OptionValue& value = request.clientArchitecture;
  if (value.present && value.length >= 2) return value.bytes[0] << 8 | value.bytes[1];
  return VendorClassArchitecture(request);
}

// 16 is x64 UEFI HTTP boot, 19 ARM64 UEFI HTTP boot.
bool IsHttpClient(const DhcpRequest& request, int architecture) {
  return VendorClassIsHttp(request) || architecture == 16 || architecture == 19;
}

// 7 and 9 are both x64 UEFI, as the registry's erratum reads them.
int ArchitectureRow(int architecture) {
  switch (architecture) {
    case 0: return kBiosRow;
    case 6: return kUefi32Row;
    case 7:
    case 9: return kUefiRow;
    case 10: return kArm32Row;
    case 11: return kArm64Row;
    default: return kBootFileRow;
  }
}

BootFileChoice FromRow(const DhcpSettings& record, int row) {
  const BootFileSetting& setting = BootFileSettings[row];
  return {setting.name, record.*setting.field, row == kHttpRow};
}

bool IsSet(const DhcpSettings& record, int row) {
  return (record.*BootFileSettings[row].field)[0] != '\0';
}

}  // namespace

const BootFileSetting BootFileSettings[8] = {
    {"BootFileIpxe", &DhcpSettings::bootFileIpxe, "iPXE"},
    {"HttpBootFile", &DhcpSettings::httpBootFile,
     "UEFI HTTP boot (option 60 \"HTTPClient\", option 93 = 16 or 19)"},
    {"BootFileBios", &DhcpSettings::bootFileBios, "BIOS (option 93 = 0)"},
    {"BootFileUefi", &DhcpSettings::bootFileUefi, "x64 UEFI (option 93 = 7 or 9)"},
    {"BootFileUefi32", &DhcpSettings::bootFileUefi32, "IA32 UEFI (option 93 = 6)"},
    {"BootFileArm64", &DhcpSettings::bootFileArm64, "ARM64 UEFI (option 93 = 11)"},
    {"BootFileArm32", &DhcpSettings::bootFileArm32, "ARM32 UEFI (option 93 = 10)"},
    {"BootFile", &DhcpSettings::bootFile, "every other client"},
};

BootFileChoice ChooseBootFile(const DhcpRequest& request, const DhcpSettings& record) {
  if (IsSet(record, kIpxeRow) && IsIpxe(request)) return FromRow(record, kIpxeRow);
  const int architecture = ClientArchitecture(request);
  if (IsSet(record, kHttpRow) && IsHttpClient(request, architecture))
    return FromRow(record, kHttpRow);
  const int row = ArchitectureRow(architecture);
  if (IsSet(record, row)) return FromRow(record, row);
  return FromRow(record, kBootFileRow);
}
