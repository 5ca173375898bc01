// Linux side of the settings stores: the ini file and the second store, a
// file in the same format whose section is the whole key path.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/linux/profile_file.h"
#include "platform/stores.h"

namespace {

const char kDefaultStorePath[] = "/var/lib/pelmora/registry.ini";

// PELMORA_STORE names another file, for tests and for hosts without
// /var/lib.
std::string StorePath() {
  const char* chosen = std::getenv("PELMORA_STORE");
  return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultStorePath;
}

// Creates the folders above path, as creating a registry key creates its
// parents.
bool MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// The ini file's texts are read as the Windows reader reads them, the
// quotes taken off before a text is cut; the store file's, as the registry
// holds its values, as written.
uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size) {
  if (size == 0) return 0;
  std::string text;
  if (!ProfileFind(path, section, name, &text)) text.clear();
  std::snprintf(out, size, "%s", ProfileUnquoted(text).c_str());
  return static_cast<uint32_t>(std::strlen(out));
}

bool IniWriteStrings(const char* path, const char* section,
                     const std::vector<IniText>& values) {
  return ProfileWriteAll(path, section, values);
}

bool IniFileUnreadable(const char* path, std::string* error) {
  return ProfileUnreadable(path, error);
}

std::vector<std::string> IniReadNames(const char* path, const char* section) {
  return ProfileNames(path, section);
}

std::vector<IniText> IniReadSection(const char* path, const char* section) {
  std::vector<IniText> values = ProfileSection(path, section);
  for (IniText& value : values) value.text = ProfileUnquoted(value.text).substr(0, 1023);
  return values;
}

bool SecondStoreReadNumber(const char* keyPath, const char* name, int32_t* number) {
  std::string text;
  if (!ProfileFind(StorePath().c_str(), keyPath, name, &text)) return false;
  // As atoi reads it, a number past 32 bits held at its end.
  const long long read = std::strtoll(text.c_str(), nullptr, 10);
  *number = static_cast<int32_t>(
      std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, read)));
  return true;
}

bool SecondStoreReadText(const char* keyPath, const char* name, char* out,
                         uint32_t size) {
  std::string text;
  if (!ProfileFind(StorePath().c_str(), keyPath, name, &text)) return false;
  if (text.size() + 1 > size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Every value of the store file is a text.
bool SecondStoreReadStoredText(const char* keyPath, const char* name, char* out,
                               uint32_t size) {
  return SecondStoreReadText(keyPath, name, out, size);
}

bool SecondStoreUnreadable(const char* /*keyPath*/, std::string* error) {
  return ProfileUnreadable(StorePath().c_str(), error);
}

bool SecondStoreWriteValues(const char* keyPath,
                            const std::vector<StoreValue>& values) {
  const std::string path = StorePath();
  if (!MakeParents(path)) return false;
  std::vector<IniText> texts;
  for (const StoreValue& value : values)
    texts.push_back({value.name, value.isNumber ? std::to_string(value.number) : value.text});
  return ProfileWriteAll(path.c_str(), keyPath, texts);
}

std::string SecondStoreLocation(const char* /*keyPath*/) { return StorePath(); }

std::vector<std::string> SecondStoreNames(const char* keyPath) {
  return ProfileNames(StorePath().c_str(), keyPath);
}

FileStamp SecondStoreStamp(const char* /*keyPath*/) {
  return StampOfFile(StorePath().c_str());
}
