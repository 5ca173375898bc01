#include <windows.h>

#include <filesystem>

#include "config/settings_store.h"
#include "base/look_round.h"
#include "platform/platform.h"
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

// The stores are looked at once a look round, and rounds begin no faster
// than every kLookPeriodMs, as the tick count tells; the count moves in
// steps (of 16 ms under Wine), so the wait is on the count itself.
void StoreSandbox::WaitUntilStoresLook() {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start <= kLookPeriodMs) Sleep(5);
  BeginLookRound();
}

bool StoreSandbox::SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKeyPath, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}
