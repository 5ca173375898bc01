#include <windows.h>

#include <filesystem>

#include "base/look_round.h"
#include "config/settings_store.h"
#include "tests/store_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the settings key a DACL: an empty one lets no one in, none at all
// lets everyone. The owner may always change it.
void SetSettingsKeyDacl(PACL dacl) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKeyPath, 0, WRITE_DAC, &key) != ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
  RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
  RegCloseKey(key);
}

// A key that a test made unreadable is let in again first.
void DeleteSettingsKey() {
  SetSettingsKeyDacl(nullptr);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, SettingsKeyPath);
}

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

const char StoreSandbox::kUnreadableError[] = "Access denied.";

void StoreSandbox::MakeSecondStoreUnreadable() const {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS)
    RegCloseKey(key);
  ACL empty;
  InitializeAcl(&empty, sizeof empty, ACL_REVISION);
  SetSettingsKeyDacl(&empty);
  WaitUntilStoresLook();
}
