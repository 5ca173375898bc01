#include <windows.h>

#include <filesystem>

#include "config/settings_store.h"
#include "platform/windows/file_stamp.h"
#include "tests/store_support.h"

namespace fs = std::filesystem;

namespace {
void DeleteSettingsKey() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, SettingsKeyPath); }
}  // namespace

StoreSandbox::StoreSandbox() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  char folder[MAX_PATH];
  GetTempFileNameA(base, "pel", 0, folder);
  DeleteFileA(folder);
  CreateDirectoryA(folder, nullptr);
  folder_ = folder;
  iniPath_ = folder_ + "\\pelmora.ini";
  DeleteSettingsKey();
}

StoreSandbox::~StoreSandbox() {
  DeleteSettingsKey();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// The ini file is looked at every few milliseconds, not at every read.
void StoreSandbox::WaitUntilStoresLook() { Sleep(kChangeLookEveryMs + 5); }

bool StoreSandbox::SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKeyPath, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}
