#include "config/settings_store.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "platform/platform.h"
#include "service/text.h"

char IniPath[kPathSize];
const char SettingsKeyPath[] = "SOFTWARE\\QUARVIN\\DHCP";

namespace {

// The ini section of a key path: the text behind its last backslash.
void SectionOf(const char* key, char* out, uint32_t size) {
  const char* last = std::strrchr(key, '\\');
  CopyText(out, size, last != nullptr ? last + 1 : key);
}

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
      if (EndsWithNoCase(path, length, tail)) {
        path[length - std::strlen(tail)] = '\0';
        break;
      }
    }
    length = std::strlen(path);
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
  if (size == 0) return 0;
  char section[64];
  SectionOf(key, section, sizeof section);
  char text[1024] = {};
  const uint32_t read = IniReadString(ini, section, name, text, sizeof text);
  if (read > 0) {
    if (type == kSettingNumber) {
      const int32_t number = ParseLeadingInt(text);
      std::memcpy(field, &number, size < 4 ? size : 4);
    } else {
      CopyText(static_cast<char*>(field), size, text);
    }
    return read;
  }
  if (!SecondStoreRead(key, name, field, size, type)) return 0;
  if (type == kSettingText) static_cast<char*>(field)[size - 1] = '\0';
  return 1;
}

int WriteSetting(const char* key, const char* name, const void* value,
                 uint32_t size, int type, const char* ini) {
  if (FileExists(ini)) {
    char section[128];
    SectionOf(key, section, sizeof section);
    if (type == kSettingNumber) {
      int32_t number = 0;
      std::memcpy(&number, value, size < 4 ? size : 4);
      char text[1024];
      std::snprintf(text, sizeof text, "%d", number);
      return IniWriteString(ini, section, name, text);
    }
    if (type == kSettingText)
      return IniWriteString(ini, section, name, static_cast<const char*>(value));
    return 0;
  }
  const uint32_t bytes =
      type == kSettingText
          ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(value))) + 1
          : size;
  return SecondStoreWrite(key, name, value, bytes, type);
}
