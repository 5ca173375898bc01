/*
 * Fills the settings record and the settings form from the stores, and compares records, led by
 * the rows of SettingDescriptors. LoadSettings reads the record, logs the extra options that will
 * not be sent, copies the record to the form and then puts back the stored text of values that did
 * not read. A row's ValueForm decides how its bytes are read, printed and compared, so a new one
 * has to be fitted into ReadRow, FieldText and SameField together.
 */
#include "config/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/dhcp_message.h"
#include "base/event_log.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/form_fields.h"
#include "config/proxy_mode.h"
#include "config/setting_table.h"
#include "config/setting_values.h"
#include "config/settings_store.h"

namespace {

SlotName MakeSlotName(const char* word, int slot) {
  SlotName name;
  std::snprintf(name.text, sizeof name.text, "%s%d", word, slot);
  return name;
}

bool SameDnsServers(const DnsServers& a, const DnsServers& b) {
  if (a.more != b.more) return false;
  // Entries beyond count() are left out, so what lies in unused ones cannot make equal lists
  // differ.
  for (int i = 0; i < a.count(); ++i)
    if (a.address[i] != b.address[i]) return false;
  return true;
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
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.name != nullptr && std::strcmp(row.name, name) == 0) return row.formField;
  return nullptr;
}

// A field's text of a row's value: addresses dotted, a number in decimal
// of its 32 bits read unsigned, a text as it is.
std::string FieldText(const DhcpSettings& settings, const SettingDescriptor& row) {
  const void* field = SettingField(settings, row);
  switch (row.form) {
    case ValueForm::kAddress: {
      uint32_t address;
      std::memcpy(&address, field, 4);
      return FormatAddress(address).text;
    }
    case ValueForm::kAddressList:
      return DottedDnsServers(*static_cast<const DnsServers*>(field), ", ");
    case ValueForm::kNumber: {
      // A field that holds -1 thus shows as 4294967295.
      uint32_t number;
      std::memcpy(&number, field, 4);
      return std::to_string(number);
    }
    // The hardware-address map does not get here: its row has no form field, and
    // ShowSettingsInForm skips such rows.
    default:
      return static_cast<const char*>(field);
  }
}

// Whether a row's field holds the same in both records.
bool SameField(const DhcpSettings& a, const DhcpSettings& b, const SettingDescriptor& row) {
  const void* x = SettingField(a, row);
  const void* y = SettingField(b, row);
  switch (row.form) {
    case ValueForm::kAddressList:
      return SameDnsServers(*static_cast<const DnsServers*>(x), *static_cast<const DnsServers*>(y));
    case ValueForm::kText:
    case ValueForm::kPath:
      // Bytes after the terminator do not count.
      return std::strcmp(static_cast<const char*>(x), static_cast<const char*>(y)) == 0;
    case ValueForm::kHardwareAddressMap:
      // SameSettings therefore says nothing about a change in the fixed addresses.
      return true;  // not in the record
    default:
      return std::memcmp(x, y, 4) == 0;
  }
}

// A value that may be beyond its bounds reads as its default there.
void KeepInBounds(const SettingDescriptor& row, void* field) {
  int32_t number;
  std::memcpy(&number, field, 4);
  // For example, TftpTransfers has bounds 1 to 64 and default 64, so a 0 becomes 64; an HttpPort
  // of 70000 becomes 0, which turns HTTP off.
  if (number < row.bounds.least || number > row.bounds.most)
    std::memcpy(field, &row.fallback, 4);
}

void ReadRow(const char* ini, const SettingDescriptor& row, DhcpSettings* record) {
  void* field = SettingField(*record, row);
  // Has to come before either reader: ReadStoredValue leaves the field untouched when it refuses a
  // value, so an unreadable lease time stands at kDefaultLeaseMinutes and not at 0.
  if (row.form == ValueForm::kNumber) std::memcpy(field, &row.fallback, 4);
  if (MustReadWhole(row)) {
    // The reason for a refusal is dropped here; UnreadableValues reads the stores again to report
    // it.
    ReadStoredValue(row, ReadStoredSetting(SettingsKeyPath, row.name, ini), field);
    return;
  }
  const bool number = row.form == ValueForm::kNumber;
  ReadSetting(SettingsKeyPath, row.name, field, row.size, number ? kSettingNumber : kSettingText,
              ini);
  // Numbers marked kJudged stay as read, even out of bounds, for their own checks to judge.
  if (number && row.bounds.beyond == Beyond::kDefault) KeepInBounds(row, field);
}

}  // namespace

const char* ExtraOptionProblem(const ExtraOption& option) {
  // An empty slot is no problem, whatever its value text holds.
  if (option.number == 0) return nullptr;
  if (option.number < 0 || option.number > 254)
    return "its number must be from 1 to 254";
  for (const CarriedOption& carried : kCarriedOptions)
    if (option.number == carried.code) return carried.problem;
  uint32_t number;
  bool fits;
  // fits is looked at only once ParseHexText has returned true. A value that it does not take as
  // hex raises no problem here.
  if (ParseHexText(option.value, &number, &fits) && !fits)
    return "its 0x value does not fit in 32 bits";
  return nullptr;
}

uint32_t LargestPool(uint32_t poolStart) {
  const uint64_t addresses = uint64_t{UINT32_MAX} - NetToHost(poolStart) + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(addresses, INT32_MAX));
}

bool SameSettings(const DhcpSettings& a, const DhcpSettings& b) {
  for (const SettingDescriptor& row : SettingDescriptors)
    if (!SameField(a, b, row)) return false;
  return true;
}

SlotName ExtraOptionNumberName(int slot) {
  return MakeSlotName("AddOptionNumber", slot);
}

SlotName ExtraOptionValueName(int slot) {
  return MakeSlotName("AddOptionValue", slot);
}

void ShowSettingsInForm(const DhcpSettings& settings, SettingsForm* form) {
  // Of the extra options, slot 1 alone has form fields.
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.formField != nullptr) form->*row.formField = FieldText(settings, row);
}

void ReadSettingsRecord(const char* ini, DhcpSettings* record) {
  // A refused address keeps these zero bytes and so stands as 0.0.0.0.
  std::memset(record, 0, sizeof *record);
  // The map has no field in the record: its row's offset and size are 0, and its name is null.
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.form != ValueForm::kHardwareAddressMap) ReadRow(ini, row, record);
}

int LoadSettings(LogSink& log, CoreSettings& settings, SettingsForm* form) {
  ReadSettingsRecord(settings.IniPath, &settings.record);
  // Kept as read, so that a save writes it back, but never sent. The proxy
  // mode sends none.
  for (int slot = 1; slot <= kExtraOptionSlots && !InProxyMode(settings.record); ++slot)
    if (const char* problem = ExtraOptionProblem(settings.record.extraOptions[slot - 1]))
      LogMessage(1, log, "Extra option %d not sent: %s", slot, problem);

  ShowSettingsInForm(settings.record, form);
  for (const UnreadableValue& value : UnreadableValues(settings.IniPath))
    if (std::string SettingsForm::*field = FormFieldOf(value.name)) form->*field = value.text;
  // The result is 1 even when values did not read; callers learn of those from UnreadableValues.
  return 1;
}
