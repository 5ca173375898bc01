#include "config/settings_form.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/form_fields.h"
#include "config/proxy_mode.h"
#include "config/setting_table.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"

namespace {

const char kBadFormat[] = "Bad format for field %s";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A whole number as the operator types it: decimal digits, with blanks
// around them and a leading "+" allowed. False for anything else (an empty
// text, a minus sign, a separator as in "1,000") and past 32 bits.
bool ParseWholeNumber(const char* text, uint32_t* number) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  if (*p == '+') ++p;
  const char* digits = p;
  uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return false;
  }
  if (p == digits) return false;
  while (IsBlank(*p)) ++p;
  if (*p != '\0') return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

// At most size - 1 characters of a field's text, as a dialog's control of
// that size gives them.
template <size_t size>
void CopyField(const std::string& field, char (&text)[size]) {
  CopyText(text, size, field.c_str());
}

bool ReadNumberField(const std::string& field, uint32_t* number) {
  char text[128];
  CopyField(field, text);
  return ParseWholeNumber(text, number);
}

bool IsBlankText(const char* text) {
  while (IsBlank(*text)) ++text;
  return *text == '\0';
}

bool FieldIsBlank(const std::string& field) {
  char text[128];
  CopyField(field, text);
  return IsBlankText(text);
}

void WarnBadPoolSize(OperatorAlerts& alerts, uint32_t largest) {
  ShowAlert(alerts, "Bad format for field %s\nIt must be a whole number from 0 to %u",
            kAlertCaption, kAlertWarning, "Size of pool", static_cast<unsigned>(largest));
}

// The number of extra option 1 (a blank field is an empty slot), refused
// with a warning when the option could not go into a reply as it stands.
bool ReadFirstOption(OperatorAlerts& alerts, const std::string& field, ExtraOption* option) {
  uint32_t number = 0;
  const bool read = FieldIsBlank(field) || ReadNumberField(field, &number);
  option->number = static_cast<int32_t>(number);
  if (read && ExtraOptionProblem(*option) == nullptr) return true;
  ShowAlert(alerts, kBadFormat, kAlertCaption, kAlertWarning, "Additional Option");
  return false;
}

// The DNS servers of their field: one dotted address, or up to four
// separated by commas or blanks; an empty field, or one of blanks, is
// 0.0.0.0. False, after the "Bad format" warning, for any other text.
bool ReadDnsField(OperatorAlerts& alerts, const std::string& field, DnsServers* servers) {
  char text[119] = {};
  CopyField(field, text);
  *servers = DnsServers{};
  // The stores' number form is no text the form takes.
  uint32_t one;
  if (IsBlankText(text) ||
      (ReadDnsServersText(text, servers) && (servers->more > 0 || ParseDottedQuad(text, &one))))
    return true;
  *servers = DnsServers{};
  ShowAlert(alerts, kBadFormat, kAlertCaption, kAlertWarning, "DNS Server");
  return false;
}

}  // namespace

bool ReadAddressField(OperatorAlerts& alerts, const std::string& field, const char* name,
                      bool zeroRefused, uint32_t* address) {
  char text[119] = {};
  CopyField(field, text);
  *address = 0;
  const bool read = IsBlankText(text) || ParseDottedQuad(text, address);
  if (read && !(zeroRefused && *address == 0)) return true;
  *address = 0;
  ShowAlert(alerts, kBadFormat, kAlertCaption, kAlertWarning, name);
  return false;
}

bool WriteSettingsRecord(const DhcpSettings& settings, const char* ini) {
  // One DNS server keeps the number form; a list is written dotted.
  const std::string dnsList = DottedDnsServers(settings.dns, ",");
  std::vector<SettingValue> values;
  for (const SettingDescriptor& row : SettingDescriptors) {
    if (!row.saved) continue;
    const void* field = SettingField(settings, row);
    if (row.form == ValueForm::kAddressList && settings.dns.more > 0)
      values.push_back({row.name, dnsList.c_str(), 0, kSettingText});
    else if (row.form == ValueForm::kText || row.form == ValueForm::kPath)
      values.push_back({row.name, field, row.size, kSettingText});
    else
      values.push_back({row.name, field, 4, kSettingNumber});
  }
  return WriteSettings(SettingsKeyPath, values, ini);
}

bool ReadSettingsForm(OperatorAlerts& alerts, const SettingsForm& form, const DhcpSettings& live,
                      DhcpSettings* out) {
  // The fields that the form does not show keep their loaded values.
  DhcpSettings settings;
  std::memset(&settings, 0, sizeof settings);
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.formField == nullptr && row.form != ValueForm::kHardwareAddressMap)
      std::memcpy(SettingField(settings, row), SettingField(live, row), row.size);

  uint32_t size = 0;
  const bool sizeIsNumber = ReadNumberField(form.poolSize, &size);
  // The proxy mode reads no pool: its fields may be empty.
  const bool proxy = InProxyMode(live);
  const bool pool = !proxy && (!sizeIsNumber || size != 0);
  // Each field that is wrong is warned about, in the form's order.
  const bool startRead =
      ReadAddressField(alerts, form.poolStart, "Address Pool", pool, &settings.poolStart);
  const bool maskRead = ReadAddressField(alerts, form.mask, "Mask", pool, &settings.mask);
  const bool dnsRead = ReadDnsField(alerts, form.dns, &settings.dns);
  const bool gatewayRead =
      ReadAddressField(alerts, form.gateway, "Default Router", false, &settings.gateway);
  CopyText(settings.bootFile, 255, form.bootFile.c_str());
  CopyText(settings.domainName, 127, form.domainName.c_str());
  CopyText(settings.extraOptions[0].value, 127, form.optionValue.c_str());
  if (!(startRead && maskRead && dnsRead && gatewayRead)) return false;
  // No pool: no pool start or mask is needed, but the form is not saved.
  if (!proxy && (settings.poolStart == 0 || settings.mask == 0)) return false;
  const uint32_t largest = LargestPool(settings.poolStart);
  if (!sizeIsNumber || size > largest) {
    WarnBadPoolSize(alerts, largest);
    return false;
  }
  settings.poolSize = static_cast<int32_t>(size);
  if (!ReadFirstOption(alerts, form.optionNumber, &settings.extraOptions[0])) return false;
  *out = settings;
  return true;
}
