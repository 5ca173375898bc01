#include "config/settings_store.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/stores.h"

const char SettingsKeyPath[] = "SOFTWARE\\QUARVIN\\DHCP";

void SectionOf(const char* key, char* out, uint32_t size) {
  const char* last = std::strrchr(key, '\\');
  CopyText(out, size, last != nullptr ? last + 1 : key);
}

namespace {

// The length test comes first, since a text shorter than tail would put the compare before its
// start.
bool EndsWithNoCase(const char* text, size_t length, const char* tail) {
  const size_t n = std::strlen(tail);
  return length >= n && strncasecmp(text + length - n, tail, n) == 0;
}

}  // namespace

char* ResolveIniPathFrom(const char* programPath, const char* file, char* out) {
  char path[kPathSize];
  CopyText(path, sizeof path, programPath);
  char* last = std::strrchr(path, kPathSeparator);
  if (last != nullptr) {
    *last = '\0';
    size_t length = std::strlen(path);
    for (const char* folder : {"DEBUG", "RELEASE", "LCC"}) {
      char tail[16];
      std::snprintf(tail, sizeof tail, "%c%s", kPathSeparator, folder);
      // The tail begins with the separator, so on Windows "C:\app\Release" becomes "C:\app" while
      // "C:\app\MyDebug" stays whole. The loop ends at the first match, so only one folder is
      // dropped.
      if (EndsWithNoCase(path, length, tail)) {
        path[length - std::strlen(tail)] = '\0';
        break;
      }
    }
    length = std::strlen(path);
    // The separator goes in only when it and the closing zero both fit.
    if (length + 1 < sizeof path) {
      path[length] = kPathSeparator;
      path[length + 1] = '\0';
    }
  }
  CopyText(out, kPathSize, path);
  const size_t used = std::strlen(out);
  CopyText(out + used, kPathSize - static_cast<uint32_t>(used), file);
  return out;
}

char* ResolveIniPath(const char* file, char* out) {
  char program[kPathSize] = {};
  ProgramFilePath(program, sizeof program);
  return ResolveIniPathFrom(program, file, out);
}

uint32_t ReadSetting(const char* key, const char* name, void* field,
                     uint32_t size, int type, const char* ini) {
  // With a size of 0, text[size - 1] further down would index far outside the field.
  if (size == 0) return 0;
  char section[64];
  SectionOf(key, section, sizeof section);
  char text[1024] = {};
  const uint32_t read = IniReadString(ini, section, name, text, sizeof text);
  if (read > 0) {
    if (type == kSettingNumber) {
      // Text behind the leading number is ignored, so "12abc" gives 12. At most four bytes are
      // copied, and a larger field keeps its remaining bytes.
      const int32_t number = ParseLeadingInt(text);
      std::memcpy(field, &number, size < 4 ? size : 4);
    } else {
      CopyText(static_cast<char*>(field), size, text);
    }
    return read;
  }
  if (type == kSettingText) {
    char* text = static_cast<char*>(field);
    if (!SecondStoreReadText(key, name, text, size)) return 0;
    // A registry text need not be stored with its closing zero, so the last byte is forced to one
    // at the cost of a character when the field is full.
    text[size - 1] = '\0';
    return 1;
  }
  // A field shorter than a number takes the number's first bytes.
  int32_t number = 0;
  std::memcpy(&number, field, size < 4 ? size : 4);
  // The field is written only after a successful read, which lets callers preset their default in
  // it.
  if (!SecondStoreReadNumber(key, name, &number)) return 0;
  std::memcpy(field, &number, size < 4 ? size : 4);
  return 1;
}

std::vector<UnreadableStore> UnreadableStores(const char* key, const char* ini) {
  std::vector<UnreadableStore> unreadable;
  std::string error;
  if (IniFileUnreadable(ini, &error)) unreadable.push_back({ini, error});
  if (SecondStoreUnreadable(key, &error))
    unreadable.push_back({SecondStoreLocation(key), error});
  return unreadable;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

uint32_t AddressOfNumber(int32_t number) {
  uint32_t address;
  std::memcpy(&address, &number, 4);
  return address;
}

std::string Trimmed(const char* text) {
  while (IsBlank(*text)) ++text;
  std::string trimmed(text);
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.pop_back();
  return trimmed;
}

}  // namespace

bool ReadWholeNumber(const char* text, int32_t* number) {
  const std::string trimmed = Trimmed(text);
  size_t at = trimmed.empty() || (trimmed[0] != '+' && trimmed[0] != '-') ? 0 : 1;
  if (at == trimmed.size()) return false;
  int64_t value = 0;
  for (; at < trimmed.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(trimmed[at]))) return false;
    value = value * 10 + (trimmed[at] - '0');
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (trimmed[0] == '-') value = -value;
  if (value > INT32_MAX) return false;
  *number = static_cast<int32_t>(value);
  return true;
}

AddressReading ReadAddressText(const char* text) {
  uint32_t address;
  if (ParseDottedQuad(text, &address)) return {address, true};
  int32_t number;
  if (ReadWholeNumber(text, &number)) return {AddressOfNumber(number), true};
  return {0, false};
}

StoredSetting ReadStoredSetting(const char* key, const char* name, const char* ini) {
  StoredSetting stored;
  char section[64];
  SectionOf(key, section, sizeof section);
  char text[1024] = {};
  if (IniReadString(ini, section, name, text, sizeof text) > 0) {
    stored.fromIni = true;
  } else if (SecondStoreReadStoredText(key, name, text, sizeof text)) {
    if (text[0] == '\0') return stored;  // absent, as an empty ini text is
  } else {
    stored.found = stored.isNumber = SecondStoreReadNumber(key, name, &stored.number);
    return stored;
  }
  stored.found = true;
  stored.text = text;
  return stored;
}

namespace {

// Bytes that a field shorter than four does not supply stay zero, so such a value is not
// sign-extended.
int32_t NumberOf(const SettingValue& setting) {
  int32_t number = 0;
  std::memcpy(&number, setting.value, setting.size < 4 ? setting.size : 4);
  return number;
}

// Numbers go into the ini file as signed decimal texts, texts unchanged;
// false for a value of another type, which the file cannot hold.
bool IniTextOf(const SettingValue& setting, IniText* out) {
  out->name = setting.name;
  if (setting.type == kSettingNumber) {
    out->text = std::to_string(NumberOf(setting));
    return true;
  }
  if (setting.type != kSettingText) return false;
  out->text = static_cast<const char*>(setting.value);
  return true;
}

StoreValue StoreValueOf(const SettingValue& setting) {
  if (setting.type == kSettingText)
    return StoreValue::Text(setting.name, static_cast<const char*>(setting.value));
  return StoreValue::Number(setting.name, NumberOf(setting));
}

}  // namespace

namespace {

std::atomic<uint64_t> Writes{0};

bool WriteToStore(const char* key, const std::vector<SettingValue>& values,
                  const char* ini) {
  if (SettingsWriteGoesToIni(ini)) {
    char section[128];
    SectionOf(key, section, sizeof section);
    std::vector<IniText> texts(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      if (!IniTextOf(values[i], &texts[i])) return false;
    return IniWriteStrings(ini, section, texts);
  }
  std::vector<StoreValue> stored;
  for (const SettingValue& value : values) stored.push_back(StoreValueOf(value));
  return SecondStoreWriteValues(key, stored);
}

}  // namespace

bool WriteSettings(const char* key, const std::vector<SettingValue>& values,
                   const char* ini) {
  // The count moves after the write. Were it first, a reader could note the new count, read the
  // old values and take its copy for current.
  const bool written = WriteToStore(key, values, ini);
  Writes.fetch_add(1);  // even a failed write may have changed some
  return written;
}

uint64_t SettingsWrites() { return Writes.load(); }

int WriteSetting(const char* key, const char* name, const void* value,
                 uint32_t size, int type, const char* ini) {
  return WriteSettings(key, {{name, value, size, type}}, ini) ? 1 : 0;
}

bool SettingsWriteGoesToIni(const char* ini) { return FileExists(ini); }

std::string SettingsWriteLocation(const char* key, const char* ini) {
  return SettingsWriteGoesToIni(ini) ? std::string(ini) : SecondStoreLocation(key);
}
