#include "config/settings_form.h"

#include <cctype>
#include <cstring>

#include "config/form_controls.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/lease_table.h"
#include "service/event_log.h"
#include "service/service_lock.h"
#include "service/text.h"

namespace {

// An unsigned decimal number as the dialog reads it: digits only, within
// 32 bits, else 0.
uint32_t ReadNumberField(WindowHandle window, int control) {
  char text[32];
  WindowGetFieldText(window, control, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  uint64_t value = 0;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    if (value > UINT32_MAX) return 0;
  }
  return p == digits || *p != '\0' ? 0 : static_cast<uint32_t>(value);
}

bool IsDottedAddress(const char* text) {
  return ParseAddress(text) != 0xFFFFFFFFu || std::strcmp(text, "255.255.255.255") == 0;
}

void WriteAll(const DhcpSettings& settings) {
  DhcpSettings copy = settings;
  for (const SettingDescriptor& row : SettingDescriptors)
    WriteSetting(SettingsKeyPath, row.name, SettingField(copy, row), row.size,
                 row.type, IniPath);
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot) {
    const ExtraOption& option = copy.extraOptions[slot - 1];
    WriteSetting(SettingsKeyPath, ExtraOptionNumberName(slot).text, &option.number,
                 4, kSettingNumber, IniPath);
    WriteSetting(SettingsKeyPath, ExtraOptionValueName(slot).text, option.value,
                 sizeof option.value, kSettingText, IniPath);
  }
}

// Resizes the table to a changed pool size and puts the new record in
// force, both while no request is being handled.
void ApplySettings(WindowHandle window, const DhcpSettings& settings) {
  bool resized = true;
  {
    ServiceLockHold hold(true);
    const int32_t size = settings.poolSize;
    if (size == 0 || size != Settings.poolSize) resized = ResizeLeaseTable(size);
    Settings = settings;
  }
  if (!resized) {
    ShowAlert(window, "Can not allocate memory", kAlertCaption, kAlertError);
    WindowPostClose(window);
  }
}

}  // namespace

uint32_t ReadAddressField(WindowHandle dialog, int control, const char* name,
                          bool warn) {
  char text[120] = {};
  WindowGetFieldText(dialog, control, text, 119);
  uint32_t address = ParseAddress(text);
  if (warn && !IsDottedAddress(text)) address = 0;
  if (warn && address == 0)
    ShowAlert(dialog, "Bad format for field %s", kAlertCaption, kAlertWarning, name);
  return address;
}

int SaveSettingsFromForm(WindowHandle window) {
  DhcpSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.leaseMinutes = Settings.leaseMinutes;
  for (int slot = 1; slot < kExtraOptionSlots; ++slot)
    settings.extraOptions[slot] = Settings.extraOptions[slot];

  const bool pool = ReadNumberField(window, kFieldPoolSize) != 0;
  settings.poolStart = ReadAddressField(window, kFieldPoolStart, "Address Pool", pool);
  settings.mask = ReadAddressField(window, kFieldMask, "Mask", pool);
  settings.dns = ReadAddressField(window, kFieldDns, "DNS Server", false);
  settings.gateway = ReadAddressField(window, kFieldGateway, "Default Router", false);
  WindowGetFieldText(window, kFieldBootFile, settings.bootFile, 255);
  WindowGetFieldText(window, kFieldDomainName, settings.domainName, 127);
  settings.extraOptions[0].number =
      static_cast<int32_t>(ReadNumberField(window, kFieldOptionNumber));
  WindowGetFieldText(window, kFieldOptionValue, settings.extraOptions[0].value, 127);
  if (settings.poolStart == 0 || settings.mask == 0) return 0;

  settings.poolSize = static_cast<int32_t>(ReadNumberField(window, kFieldPoolSize));
  if (settings.poolSize == 0) {
    ShowAlert(window, "DHCP Pool is empty\nDHCP server will only assign\nstatic leases",
              kAlertCaption, kAlertWarning);
  } else {
    int32_t held;
    {
      ServiceLockHold hold(true);
      held = Leases.leaseCount();
    }
    if (held > settings.poolSize)
      ShowAlert(window, "Reducing DHCP pool may cause duplicated addresses",
                kAlertCaption, kAlertWarning);
  }
  ApplySettings(window, settings);
  WriteAll(Settings);
  return 1;
}

int SaveCommand(WindowHandle window, uintptr_t command, intptr_t /*extra*/) {
  if ((command & 0xFFFF) == kButtonSave && SaveSettingsFromForm(window) == 1)
    ShowAlert(window, "DHCP Configuration has been saved", kAlertCaption, kAlertPlain);
  return 0;
}
