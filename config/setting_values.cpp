/*
 * Turns stored texts and numbers into field values for the rows that must read whole, and words
 * the refusal of those that do not. ReadStoredValue picks a reader by the row's form and writes
 * the field on success alone. UnreadableValues runs that same reader over the stores, so its
 * report and a read of the record agree on what is refused. WordsOf supplies the reason to every
 * message, and the remedy to the alert.
 */
#include "config/setting_values.h"

#include <cstring>

#include "base/text.h"
#include "config/proxy_mode.h"
#include "platform/stores.h"

namespace {

// As much of an operator's text as a refusal quotes.
constexpr uint32_t kQuotedLength = 64;

// Why a value does not read, and what to write instead.
struct Words {
  std::string why;
  std::string remedy;
};
// For rows that pass MustReadWhole. The default branch prints bounds.example, so a number that is
// refused beyond its bounds needs an example in the table even when its unit is null.
Words WordsOf(const SettingDescriptor& row) {
  const NumberBounds& bounds = row.bounds;
  switch (row.form) {
    case ValueForm::kAddress:
      return {"is neither a whole number nor a dotted address",
              "write the address dotted, such as 192.168.0.1"};
    case ValueForm::kAddressList:
      return {"is neither a whole number nor up to four dotted addresses separated by commas "
              "or blanks",
              "write the addresses dotted, such as 192.168.0.1,192.168.0.2"};
    default:
      if (bounds.unit == nullptr)  // a switch
        return {FormattedLine("is not a whole number from %d to %d",
                              static_cast<int>(bounds.least), static_cast<int>(bounds.most)),
                FormattedLine("write %s", bounds.example)};
      return {FormattedLine("is not a whole number of %s from %d to %d", bounds.unit,
                            static_cast<int>(bounds.least), static_cast<int>(bounds.most)),
              FormattedLine("write the %s as a number, such as %s", bounds.unit,
                            bounds.example)};
  }
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// The items of a list separated by commas or blanks (a comma may have
// blanks around it); false for an empty item: two commas, or one at an end.
bool SplitList(const char* text, std::vector<std::string>* items) {
  std::string item;
  bool afterComma = true;  // at the start an item is due, as after a comma
  for (const char* c = text;; ++c) {
    if (*c != '\0' && !IsSeparator(*c)) {
      item += *c;
      continue;
    }
    // A blank ends an item without asking for another, so "a , b" gives two items: the blank
    // stores a, and the comma then finds afterComma false and is accepted.
    if (!item.empty()) {
      items->push_back(item);
      item.clear();
      afterComma = false;
    }
    // In "a,,b" the first comma stores a and sets afterComma; the second has no item before it and
    // is refused here.
    if (*c == ',' && afterComma) return false;
    if (*c == ',') afterComma = true;
    // An empty text, or one whose last item is followed by a comma, still has an item due and is
    // refused. Blanks at the end do no harm.
    if (*c == '\0') return !afterComma;
  }
}

// A stored number is the number form.
bool ReadAddress(const StoredSetting& stored, uint32_t* address) {
  if (stored.isNumber) {
    // The 32 bits are taken as they are, without a range test, so a negative number is the address
    // with the same bits.
    std::memcpy(address, &stored.number, 4);
    return true;
  }
  const AddressReading reading = ReadAddressText(stored.text.c_str());
  if (reading.exact) *address = reading.address;
  return reading.exact;
}

bool ReadBoundedNumber(const StoredSetting& stored, const NumberBounds& bounds,
                       int32_t* number) {
  int32_t read = stored.number;
  // A stored number skips the text reader but not the bounds below.
  if (!stored.isNumber && !ReadWholeNumber(stored.text.c_str(), &read)) return false;
  if (read < bounds.least || read > bounds.most) return false;
  *number = read;
  return true;
}

}  // namespace

bool ReadDnsServersText(const char* text, DnsServers* servers) {
  DnsServers read = {};
  // Tried before the list, since a single server may be written in forms that the list does not
  // take.
  const AddressReading one = ReadAddressText(text);
  if (one.exact) {
    read.address[0] = one.address;
    *servers = read;
    return true;
  }
  std::vector<std::string> items;
  // A single item has already failed as one address, so fewer than two is a refusal. The upper
  // limit must be tested before the loop below writes to read.address.
  if (!SplitList(text, &items) || items.size() < 2 || items.size() > kMostDnsServers)
    return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (!ParseDottedQuad(items[i].c_str(), &read.address[i])) return false;
  // Counts the servers beyond the first: three addresses give 2. A single one keeps the 0 of the
  // initialiser.
  read.more = static_cast<int32_t>(items.size()) - 1;
  *servers = read;
  return true;
}

std::string DottedDnsServers(const DnsServers& servers, const char* separator) {
  std::string text;
  for (int i = 0; i < servers.count(); ++i)
    text += (i > 0 ? separator : "") + std::string(FormatAddress(servers.address[i]).text);
  return text;
}

bool MustReadWhole(const SettingDescriptor& row) {
  return row.form == ValueForm::kAddress || row.form == ValueForm::kAddressList ||
         (row.form == ValueForm::kNumber && row.bounds.beyond == Beyond::kRefused);
}

// Any form but the two address forms is read as a bounded number, so the row must be one for which
// MustReadWhole holds.
std::string ReadStoredValue(const SettingDescriptor& row, const StoredSetting& stored,
                            void* field) {
  bool read = false;
  if (row.form == ValueForm::kAddress) {
    uint32_t address;
    read = ReadAddress(stored, &address);
    if (read) std::memcpy(field, &address, 4);
  } else if (row.form == ValueForm::kAddressList) {
    DnsServers servers = {};
    // A stored number can give one server only; more stays 0 from the initialiser.
    read = stored.isNumber ? ReadAddress(stored, &servers.address[0])
                           : ReadDnsServersText(stored.text.c_str(), &servers);
    if (read) std::memcpy(field, &servers, sizeof servers);
  } else {
    int32_t number;
    read = ReadBoundedNumber(stored, row.bounds, &number);
    if (read) std::memcpy(field, &number, 4);
  }
  return read ? std::string() : WordsOf(row).why;
}

std::string StoredLocation(bool fromIni, const char* ini) {
  return fromIni ? std::string(ini) + ", section [DHCP]" : SecondStoreLocation(SettingsKeyPath);
}

std::vector<UnreadableValue> UnreadableValues(const char* ini) {
  std::vector<UnreadableValue> unreadable;
  const bool proxy = ProxyModeStored(ini);
  for (const SettingDescriptor& row : SettingDescriptors) {
    // MustReadWhole also drops the hardware-address map, whose null name must not reach
    // ReadStoredSetting.
    if (!MustReadWhole(row) || (proxy && UnreadInProxyMode(row))) continue;
    const StoredSetting stored = ReadStoredSetting(SettingsKeyPath, row.name, ini);
    // Gives ReadStoredValue a place to write; nothing reads it afterwards.
    DhcpSettings scratch;
    // A setting that no store holds is not an unreadable one: it is passed over before its value
    // is judged.
    if (!stored.found || ReadStoredValue(row, stored, SettingField(scratch, row)).empty())
      continue;
    unreadable.push_back({row.name,
                          stored.isNumber ? std::to_string(stored.number) : stored.text,
                          StoredLocation(stored.fromIni, ini), &row});
  }
  return unreadable;
}

std::string UnreadableValueReason(const UnreadableValue& value) {
  // With "yes" stored for ProxyDhcp this gives: ProxyDhcp "yes" is not a whole number from 0 to 1.
  return FormattedLine("%s \"%s\" %s", value.name, EscapedCut(value.text, kQuotedLength).c_str(),
                       WordsOf(*value.row).why.c_str());
}

std::string UnreadableValueAlert(const UnreadableValue& value) {
  const Words words = WordsOf(*value.row);
  return FormattedLine("%s \"%s\" in %s %s: nothing is served until it is corrected; %s",
                       value.name, EscapedCut(value.text, kQuotedLength).c_str(),
                       value.location.c_str(), words.why.c_str(), words.remedy.c_str());
}
