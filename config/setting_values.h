// The settings whose stored value must read whole as what it stands for
// (an address, the DNS servers, the lease): the readers of their texts,
// and the values of the stores that do not read. Such a value is refused,
// not guessed: a start serves nothing on it, a reload keeps the settings
// in force.
#pragma once

#include <string>
#include <vector>

#include "config/setting_table.h"
#include "config/settings.h"
#include "config/settings_store.h"

// The DNS servers of a text: one address as ReadAddressText reads it (so a
// whole number keeps its number form), or two to four dotted addresses
// separated by commas or blanks. False for any other text.
bool ReadDnsServersText(const char* text, DnsServers* servers);

// The servers dotted, separated by separator.
std::string DottedDnsServers(const DnsServers& servers, const char* separator);

// Whether a row's value must read whole: an address, the DNS servers, or a
// number whose text beyond its bounds is refused.
bool MustReadWhole(const SettingDescriptor& row);

// Reads a stored value of a row that must read whole into field; null when
// it reads, else why not, with field untouched ("is neither a whole number
// nor a dotted address").
std::string ReadStoredValue(const SettingDescriptor& row, const StoredSetting& stored,
                            void* field);

// A value of the stores that does not read as its form.
struct UnreadableValue {
  const char* name;      // the setting's value name
  std::string text;      // the stored text, a stored number in decimal
  std::string location;  // the ini file and its section, or the second store
  const SettingDescriptor* row;
};
// The values of the stores (the ini file ini, else the second store) that
// do not read, in the order of SettingDescriptors; none when all read. The
// proxy mode's stores have none of the values it leaves unread.
std::vector<UnreadableValue> UnreadableValues(const char* ini);

// "NAME "TEXT" WHY", as a reload that refuses it says.
std::string UnreadableValueReason(const UnreadableValue& value);
// The same with its store and what to do, as the start's alert and
// --check say it.
std::string UnreadableValueAlert(const UnreadableValue& value);

// Where a stored value lies, as a warning names it: the ini file and its
// section, or the second store.
std::string StoredLocation(bool fromIni, const char* ini);
