#include "config/lease_file_setting.h"

#include <cstring>
#include <strings.h>

#include "config/settings_store.h"
#include "platform/platform.h"

const char kLeaseFileSettingName[] = "LeaseFile";

namespace {

constexpr char kDefaultName[] = "pelmora.leases.csv";

std::string GivenPath;

// The folder of the ini file, with its separator: the default file lies
// beside it (on Windows, beside the program, as the ini file does).
std::string IniFolder() {
  const char* last = std::strrchr(IniPath, kPathSeparator);
  return last != nullptr ? std::string(IniPath, static_cast<size_t>(last - IniPath) + 1)
                         : std::string();
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void ChooseLeaseFile(const std::string& path) { GivenPath = Trimmed(path); }

bool LeaseFileGivenInPlace() { return !GivenPath.empty(); }

std::string LeaseFileInForce() {
  std::string path = GivenPath;
  if (path.empty()) {
    char text[kPathSize] = "";
    ReadSetting(SettingsKeyPath, kLeaseFileSettingName, text, sizeof text, kSettingText,
                IniPath);
    path = Trimmed(text);
  }
  if (strcasecmp(path.c_str(), "none") == 0) return std::string();
  return path.empty() ? IniFolder() + kDefaultName : path;
}
