#include "config/fixed_addresses.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/stamp_watch.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/settings_store.h"
#include "platform/files.h"
#include "platform/stores.h"

// Not changed once ReadFixedAddresses returns it, so threads may share it. An address given to two
// clients stands twice in the vector, which the binary search tolerates.
struct FixedAddresses {
  std::unordered_map<uint64_t, uint32_t> byHardware;  // see HardwareKey
  std::vector<uint32_t> addresses;                        // sorted
};

namespace {

constexpr uint32_t kAddressTextSize = 20;  // as much of a value as is read

// The cast to unsigned char matters: tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The six bytes of a hardware address as one number: the look-up of each
// request then compares numbers, not texts.
uint64_t HardwareKey(const uint8_t* bytes) {
  // The first byte ends up highest: 02:00:00:00:01:05 gives 0x020000000105, so numeric order is
  // also byte order.
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = key << 8 | bytes[i];
  return key;
}

// The key of a name that IsHardwareAddressName accepts.
uint64_t HardwareKeyOfName(const std::string& name) {
  uint8_t bytes[6];
  // Pair i starts at character 3 * i, past the separators. stoul throws on text without digits, so
  // the name must have been checked first.
  for (int i = 0; i < 6; ++i)
    bytes[i] = static_cast<uint8_t>(std::stoul(name.substr(3 * i, 2), nullptr, 16));
  return HardwareKey(bytes);
}

// The text of a name as ReadSetting would find it: its ini text when that
// is not empty, else the second store's value.
FixedText FixedTextOf(const std::string& name, const std::string& iniText) {
  FixedText fixed{name, iniText, true, true};
  if (!iniText.empty()) {
    fixed.text = iniText.substr(0, kAddressTextSize - 1);
    return fixed;
  }
  fixed.fromIni = false;
  char text[kAddressTextSize] = {};
  fixed.found = SecondStoreReadText(SettingsKeyPath, name.c_str(), text, sizeof text);
  text[sizeof text - 1] = '\0';
  fixed.text = text;
  return fixed;
}

// Both stores' fixed addresses as they are now.
std::shared_ptr<const FixedAddresses> ReadFixedAddresses(const char* ini) {
  auto fixed = std::make_shared<FixedAddresses>();
  for (const FixedText& stored : FixedTexts(ini)) {
    const uint32_t address = ParseAddress(stored.text.c_str());
    if (!stored.found || address == kNoAddress) continue;
    fixed->byHardware.emplace(HardwareKeyOfName(stored.name), address);
    fixed->addresses.push_back(address);
  }
  std::sort(fixed->addresses.begin(), fixed->addresses.end());
  return fixed;
}

std::shared_ptr<const FixedAddresses> KeptFixedAddresses(CoreSettings& settings) {
  FixedAddressCopy& copy = settings.fixed;
  const char* ini = settings.IniPath;
  std::lock_guard<std::mutex> hold(copy.mutex);
  if (copy.writes != SettingsWrites() || copy.iniPath != ini) {
    copy.ini.Forget();
    copy.store.Forget();
  }
  // Both watches look, so that each knows its source's stamp.
  const bool iniChanged = copy.ini.Outdated([ini] { return StampOfFile(ini); });
  const bool storeChanged =
      copy.store.Outdated([] { return SecondStoreStamp(SettingsKeyPath); });
  if (iniChanged || storeChanged) {
    // Taken before the stores are read: a write counted during the reading then makes the next
    // call read again.
    copy.writes = SettingsWrites();
    copy.iniPath = ini;
    copy.kept = ReadFixedAddresses(ini);
  }
  return copy.kept;
}

// Assignments by hardware key, sorted by it and spelt out.
std::vector<FixedAssignment> InHardwareOrder(
    std::vector<std::pair<uint64_t, uint32_t>> assignments) {
  std::sort(assignments.begin(), assignments.end());
  std::vector<FixedAssignment> spelt;
  for (const auto& [key, address] : assignments) {
    uint8_t bytes[6];
    // Undoes HardwareKey: byte 0 comes from a shift by 40 bits, byte 5 from a shift by 0.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(key >> (8 * (5 - i)));
    spelt.push_back({FormatMac(bytes, 6), address});
  }
  return spelt;
}

}  // namespace

std::vector<FixedText> FixedTexts(const char* ini) {
  char section[64];
  SectionOf(SettingsKeyPath, section, sizeof section);
  std::unordered_map<std::string, std::string> iniTexts;
  std::vector<std::string> names;
  for (const IniText& value : IniReadSection(ini, section)) {
    iniTexts.emplace(Lower(value.name), value.text);
    names.push_back(value.name);
  }
  for (const std::string& name : SecondStoreNames(SettingsKeyPath)) names.push_back(name);
  std::set<uint64_t> seen;
  std::vector<FixedText> texts;
  for (const std::string& name : names) {
    if (!IsHardwareAddressName(name) || !seen.insert(HardwareKeyOfName(name)).second) continue;
    const auto ini = iniTexts.find(Lower(name));
    texts.push_back(FixedTextOf(name, ini != iniTexts.end() ? ini->second : std::string()));
  }
  return texts;
}

std::vector<FixedText> UnreadableFixedAddresses(const char* ini) {
  std::vector<FixedText> unreadable;
  for (const FixedText& stored : FixedTexts(ini))
    if (stored.found && ParseAddress(stored.text.c_str()) == kNoAddress)
      unreadable.push_back(stored);
  return unreadable;
}

bool IsHardwareAddressName(const std::string& name) {
  if (name.size() != 17) return false;
  const char separator = name[2];
  if (separator != ':' && separator != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Separators stand at 2, 5, 8, 11 and 14 and must all equal the first, so a mix of colons and
    // dashes is refused.
    const bool between = i % 3 == 2;
    if (between ? name[i] != separator
                : !std::isxdigit(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

std::vector<FixedAssignment> FixedAssignments(CoreSettings& settings) {
  const auto fixed = KeptFixedAddresses(settings);
  return InHardwareOrder({fixed->byHardware.begin(), fixed->byHardware.end()});
}

std::vector<FixedAssignment> FixedAddressNews::Added(CoreSettings& settings) {
  const auto kept = KeptFixedAddresses(settings);
  // The same pointer means no reread since the last call. Holding seen_ keeps the old object
  // alive, so a new one cannot reuse its place in memory.
  if (kept == seen_) return {};
  std::vector<std::pair<uint64_t, uint32_t>> added;
  for (const auto& assignment : kept->byHardware) {
    if (seen_) {
      const auto before = seen_->byHardware.find(assignment.first);
      if (before != seen_->byHardware.end() && before->second == assignment.second)
        continue;
    }
    added.push_back(assignment);
  }
  seen_ = kept;
  return InHardwareOrder(std::move(added));
}

std::optional<uint32_t> LookupStaticAddress(CoreSettings& settings, const DhcpMessage& message) {
  if ((message.htype != 1 && message.htype != 6) || message.hlen != 6) return std::nullopt;
  const auto fixed = KeptFixedAddresses(settings);
  const auto found = fixed->byHardware.find(HardwareKey(message.chaddr));
  if (found == fixed->byHardware.end()) return std::nullopt;
  return found->second;
}

bool FixedAddressSet::Contains(uint32_t address) {
  if (!kept_) kept_ = KeptFixedAddresses(settings_);
  // Sorting and searching both compare the raw network-order values, so the order agrees even
  // where it isn't the dotted one.
  return std::binary_search(kept_->addresses.begin(), kept_->addresses.end(), address);
}
