// Windows side of the settings stores: the private-profile functions and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"

uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size) {
  if (size == 0) return 0;
  return GetPrivateProfileStringA(section, name, "", out, size, path);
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
