/*
 * Finds out from the stores whether the proxy mode is asked for, and tells which rows it leaves
 * unread. ProxyModeStored reads its one row alone, so UnreadableValues can ask it before judging
 * the others.
 */
#include "config/proxy_mode.h"

#include <cstring>
#include <vector>

#include "config/setting_values.h"
#include "config/settings_store.h"

namespace {

// By the label that --check shows them under: one for a setting and its
// kin (the pool's start and size, the ten extra-option slots).
const char* const kUnreadLabels[] = {"Pool",        "Mask",       "Router",
                                     "DNS/WINS",    "Domain name", "Lease time",
                                     "Extra options", "Lease file", "Fixed addresses"};

const SettingDescriptor* ProxyRow() {
  // The row of the hardware-address map has a null name, which strcmp must not get.
  // ProxyModeStored uses the result untested, so the table must keep a row named ProxyDhcp.
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.name != nullptr && std::strcmp(row.name, "ProxyDhcp") == 0) return &row;
  return nullptr;
}

}  // namespace

bool ProxyModeStored(const char* ini) {
  const SettingDescriptor* row = ProxyRow();
  const StoredSetting stored = ReadStoredSetting(SettingsKeyPath, row->name, ini);
  // ReadStoredValue fills the record before InProxyMode looks at it, as && runs left to right.
  DhcpSettings record = {};
  return stored.found && ReadStoredValue(*row, stored, SettingField(record, *row)).empty() &&
         InProxyMode(record);
}

bool UnreadInProxyMode(const SettingDescriptor& row) {
  for (const char* label : kUnreadLabels)
    if (std::strcmp(row.check, label) == 0) return true;
  return false;
}

std::string UnreadInProxyModeLabels() {
  std::string text;
  const size_t count = sizeof kUnreadLabels / sizeof kUnreadLabels[0];
  for (size_t i = 0; i < count; ++i)
    text += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + kUnreadLabels[i];
  return text;
}
