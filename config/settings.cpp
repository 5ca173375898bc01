#include "config/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/dhcp_message.h"
#include "base/event_log.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/form_fields.h"
#include "config/lease_file_setting.h"
#include "config/setting_values.h"
#include "config/settings_store.h"
#include "config/tftp_settings.h"

const SettingDescriptor SettingDescriptors[8] = {
    {"IP_Pool", offsetof(DhcpSettings, poolStart), kSettingNumber, 4, ValueForm::kAddress},
    {"PoolSize", offsetof(DhcpSettings, poolSize), kSettingNumber, 4, ValueForm::kPlain},
    {"BootFile", offsetof(DhcpSettings, bootFile), kSettingText, 256, ValueForm::kPlain},
    {"DNS", offsetof(DhcpSettings, dns), kSettingNumber, 4, ValueForm::kAddressList},
    {"Mask", offsetof(DhcpSettings, mask), kSettingNumber, 4, ValueForm::kAddress},
    {"Gateway", offsetof(DhcpSettings, gateway), kSettingNumber, 4, ValueForm::kAddress},
    {"DomainName", offsetof(DhcpSettings, domainName), kSettingText, 128, ValueForm::kPlain},
    {"Lease (minutes)", offsetof(DhcpSettings, leaseMinutes), kSettingNumber, 4,
     ValueForm::kLeaseMinutes},
};

void* SettingField(DhcpSettings& settings, const SettingDescriptor& row) {
  return reinterpret_cast<char*>(&settings) + row.offset;
}

namespace {

SlotName MakeSlotName(const char* word, int slot) {
  SlotName name;
  std::snprintf(name.text, sizeof name.text, "%s%d", word, slot);
  return name;
}

// The codes whose second copy no reply may carry, and why.
struct CarriedOption {
  int32_t code;
  const char* problem;
};
const CarriedOption kCarriedOptions[] = {
    {kOptionSubnetMask, "option 1 is the subnet mask, from Mask"},
    {kOptionBootFileSize, "option 13 is the boot file size, from BootFile"},
    {kOptionLeaseTime, "option 51 is the lease time, from Lease (minutes)"},
    {kOptionMessageType, "option 53 is the message type"},
    {kOptionServerId, "option 54 is the server identifier"},
    {kOptionRenewalTime, "option 58 is the renewal time, from Lease (minutes)"},
    {kOptionRebindingTime, "option 59 is the rebinding time, from Lease (minutes)"},
};

// The form's field of a value name that has one, else null.
std::string SettingsForm::*FormFieldOf(const char* name) {
  const struct {
    const char* name;
    std::string SettingsForm::*field;
  } kFields[] = {{"IP_Pool", &SettingsForm::poolStart}, {"Mask", &SettingsForm::mask},
                 {"DNS", &SettingsForm::dns}, {"Gateway", &SettingsForm::gateway}};
  for (const auto& row : kFields)
    if (std::strcmp(row.name, name) == 0) return row.field;
  return nullptr;
}

std::string NumberText(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
  return text;
}

}  // namespace

const char* ExtraOptionProblem(const ExtraOption& option) {
  if (option.number == 0) return nullptr;
  if (option.number < 0 || option.number > 254)
    return "its number must be from 1 to 254";
  for (const CarriedOption& carried : kCarriedOptions)
    if (option.number == carried.code) return carried.problem;
  uint32_t number;
  bool fits;
  if (ParseHexText(option.value, &number, &fits) && !fits)
    return "its 0x value does not fit in 32 bits";
  return nullptr;
}

uint32_t LargestPool(uint32_t poolStart) {
  const uint64_t addresses = uint64_t{UINT32_MAX} - NetToHost(poolStart) + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(addresses, INT32_MAX));
}

bool SameDnsServers(const DnsServers& a, const DnsServers& b) {
  if (a.more != b.more) return false;
  for (int i = 0; i < a.count(); ++i)
    if (a.address[i] != b.address[i]) return false;
  return true;
}

bool SameSettings(const DhcpSettings& a, const DhcpSettings& b) {
  if (a.poolStart != b.poolStart || a.poolSize != b.poolSize || a.mask != b.mask ||
      !SameDnsServers(a.dns, b.dns) || a.gateway != b.gateway ||
      a.leaseMinutes != b.leaseMinutes ||
      std::strcmp(a.bootFile, b.bootFile) != 0 || std::strcmp(a.domainName, b.domainName) != 0)
    return false;
  for (int slot = 0; slot < kExtraOptionSlots; ++slot)
    if (a.extraOptions[slot].number != b.extraOptions[slot].number ||
        std::strcmp(a.extraOptions[slot].value, b.extraOptions[slot].value) != 0)
      return false;
  return true;
}

SlotName ExtraOptionNumberName(int slot) {
  return MakeSlotName("AddOptionNumber", slot);
}

SlotName ExtraOptionValueName(int slot) {
  return MakeSlotName("AddOptionValue", slot);
}

void ShowSettingsInForm(const DhcpSettings& settings, SettingsForm* form) {
  form->poolStart = FormatAddress(settings.poolStart).text;
  form->mask = FormatAddress(settings.mask).text;
  form->dns = DottedDnsServers(settings.dns, ", ");
  form->gateway = FormatAddress(settings.gateway).text;
  form->bootFile = settings.bootFile;
  form->poolSize = NumberText(static_cast<uint32_t>(settings.poolSize));
  form->domainName = settings.domainName;
  form->optionNumber = NumberText(static_cast<uint32_t>(settings.extraOptions[0].number));
  form->optionValue = settings.extraOptions[0].value;
}

const char kInterfacesSettingName[] = "Interfaces";

bool IsSettingName(const std::string& name) {
  if (strcasecmp(name.c_str(), kInterfacesSettingName) == 0 ||
      strcasecmp(name.c_str(), kLeaseFileSettingName) == 0)
    return true;
  if (IsTftpSettingName(name)) return true;
  for (const SettingDescriptor& row : SettingDescriptors)
    if (strcasecmp(name.c_str(), row.name) == 0) return true;
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot)
    if (strcasecmp(name.c_str(), ExtraOptionNumberName(slot).text) == 0 ||
        strcasecmp(name.c_str(), ExtraOptionValueName(slot).text) == 0)
      return true;
  return false;
}

void ReadSettingsRecord(const char* ini, DhcpSettings* record) {
  std::memset(record, 0, sizeof *record);
  record->leaseMinutes = kDefaultLeaseMinutes;

  for (const SettingDescriptor& row : SettingDescriptors) {
    void* field = SettingField(*record, row);
    if (row.form == ValueForm::kPlain)
      ReadSetting(SettingsKeyPath, row.name, field, row.size, row.type, ini);
    else
      ReadStoredValue(row, ReadStoredSetting(SettingsKeyPath, row.name, ini), field);
  }
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot) {
    ExtraOption& option = record->extraOptions[slot - 1];
    ReadSetting(SettingsKeyPath, ExtraOptionNumberName(slot).text,
                &option.number, 4, kSettingNumber, ini);
    ReadSetting(SettingsKeyPath, ExtraOptionValueName(slot).text, option.value,
                sizeof option.value, kSettingText, ini);
  }
}

int LoadSettings(LogSink& log, CoreSettings& settings, SettingsForm* form) {
  ReadSettingsRecord(settings.IniPath, &settings.record);
  // Kept as read, so that a save writes it back, but never sent.
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot)
    if (const char* problem = ExtraOptionProblem(settings.record.extraOptions[slot - 1]))
      LogMessage(1, log, "Extra option %d not sent: %s", slot, problem);

  ShowSettingsInForm(settings.record, form);
  for (const UnreadableValue& value : UnreadableValues(settings.IniPath))
    if (std::string SettingsForm::*field = FormFieldOf(value.name)) form->*field = value.text;
  return 1;
}
