// Windows side of the settings stores: the private-profile functions and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/file_stamp.h"
#include "service/text.h"

namespace {

// The texts read from the ini file so far, by section and name. Every
// request may look up a fixed address, so the file is asked again only when
// its stamp changes.
struct IniCache {
  std::string path;
  FileStamp stamp;
  bool settled = false;
  std::map<std::string, std::string> texts;
};
std::mutex IniCacheMutex;
IniCache Cached;

// Names are compared without regard to case.
std::string KeyOf(const char* section, const char* name) {
  std::string key = std::string(section) + '\n' + name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size) {
  if (size == 0) return 0;
  const FileStamp stamp = StampOf(path);
  std::lock_guard<std::mutex> hold(IniCacheMutex);
  if (Cached.path != path || !(Cached.stamp == stamp) || !Cached.settled) {
    Cached.path = path;
    Cached.stamp = stamp;
    Cached.settled = Settled(stamp);
    Cached.texts.clear();
  }
  const std::string key = KeyOf(section, name);
  auto found = Cached.texts.find(key);
  if (found == Cached.texts.end()) {
    char text[1024] = {};
    GetPrivateProfileStringA(section, name, "", text, sizeof text, path);
    found = Cached.texts.emplace(key, text).first;
  }
  CopyText(out, size, found->second.c_str());
  return static_cast<uint32_t>(std::strlen(out));
}

bool IniWriteString(const char* path, const char* section, const char* name,
                    const char* value) {
  return WritePrivateProfileStringA(section, name, value, path) != 0;
}

// The value's raw bytes whatever its registry type; a value longer than size
// is not taken and leaves field as it was.
bool SecondStoreRead(const char* keyPath, const char* name, void* field,
                     uint32_t size, int /*type*/) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  std::vector<BYTE> bytes(size);
  DWORD length = size;
  const bool read = RegQueryValueExA(key, name, nullptr, nullptr, bytes.data(),
                                     &length) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (read) std::memcpy(field, bytes.data(), length);
  return read;
}

bool SecondStoreWrite(const char* keyPath, const char* name, const void* value,
                      uint32_t size, int type) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const bool stored =
      RegSetValueExA(key, name, 0, static_cast<DWORD>(type),
                     static_cast<const BYTE*>(value), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}
