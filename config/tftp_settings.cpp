/*
 * Both values are read through ReadSetting, which leaves its field alone when neither store has
 * the value, so each field is preset with what absence means.
 */
#include "config/tftp_settings.h"

#include <strings.h>

#include <cstdint>

#include "config/settings_store.h"

const char kTftpRootSettingName[] = "TftpRoot";
const char kTftpTransfersSettingName[] = "TftpTransfers";

TftpSettings ReadTftpSettings(const char* ini) {
  TftpSettings settings;
  char root[kPathSize] = "";
  ReadSetting(SettingsKeyPath, kTftpRootSettingName, root, sizeof root, kSettingText, ini);
  settings.root = root;
  int32_t transfers = 0;
  ReadSetting(SettingsKeyPath, kTftpTransfersSettingName, &transfers, sizeof transfers,
              kSettingNumber, ini);
  // The preset 0 fails this test just as a stored 65 does, and both keep the default of 64.
  if (transfers >= 1 && transfers <= kDefaultTftpTransfers) settings.transfers = transfers;
  return settings;
}

bool IsTftpSettingName(const std::string& name) {
  return strcasecmp(name.c_str(), kTftpRootSettingName) == 0 ||
         strcasecmp(name.c_str(), kTftpTransfersSettingName) == 0;
}
