/*
 * Settles which file holds the leases: a path handed over by ChooseLeaseFile wins, else the stored
 * setting, else a default name in the ini file's folder. Both texts are trimmed before they are
 * judged, so one of blanks alone counts as not given.
 */
#include "config/lease_file_setting.h"

#include <cstring>
#include <strings.h>

#include "config/core_settings.h"
#include "config/settings_store.h"
#include "platform/files.h"

const char kLeaseFileSettingName[] = "LeaseFile";

namespace {

constexpr char kDefaultName[] = "pelmora.leases.csv";

// The folder of the ini file, with its separator: the default file lies
// beside it (on Windows, beside the program, as the ini file does).
std::string IniFolder(const char* ini) {
  // Without a separator the folder is empty, and the default name stands alone as a relative path.
  const char* last = std::strrchr(ini, kPathSeparator);
  return last != nullptr ? std::string(ini, static_cast<size_t>(last - ini) + 1)
                         : std::string();
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void ChooseLeaseFile(CoreSettings& settings, const std::string& path) {
  settings.leaseFileGiven = Trimmed(path);
}

bool LeaseFileGivenInPlace(const CoreSettings& settings) {
  return !settings.leaseFileGiven.empty();
}

std::string LeaseFileInForce(const CoreSettings& settings) {
  std::string path = settings.leaseFileGiven;
  if (path.empty()) {
    char text[kPathSize] = "";
    ReadSetting(SettingsKeyPath, kLeaseFileSettingName, text, sizeof text, kSettingText,
                settings.IniPath);
    path = Trimmed(text);
  }
  // Comes before the default is filled in: an empty path here means nothing was given, while an
  // empty result means no file.
  if (strcasecmp(path.c_str(), "none") == 0) return std::string();
  return path.empty() ? IniFolder(settings.IniPath) + kDefaultName : path;
}
