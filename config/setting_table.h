// Every setting, one row each (config/setting_table.cpp holds the rows).
// Every row is read from the ini file's [DHCP] section, else value by
// value from the second store (config/settings_store.h), under its value
// name. Reading the record, the refusals of values that do not read, the
// unknown-name warning, the reload, the settings form, a save and the
// report of --check all walk the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/form_fields.h"
#include "config/settings.h"

// What a setting's stored text reads as.
enum class ValueForm {
  kAddress,      // written as a number, read in its dotted form too
  kAddressList,  // one address as kAddress, or up to four dotted ones
  kNumber,       // a whole number within its bounds
  kText,         // cut to its field in the ini file; a longer one in the second
                 // store is not taken
  kPath,         // a text that names a file or a folder
  kHardwareAddressMap,  // names that spell a hardware address, each the
                        // client's fixed address (config/fixed_addresses.h)
};

// What a number's text that is beyond its bounds, or no number, gives.
enum class Beyond {
  kJudged,   // the number the text begins with (none: 0), as it is; its
             // setting's own check refuses it or leaves it unsent
  kDefault,  // the number the text begins with; beyond the bounds, the default
  kRefused,  // only a whole number within the bounds reads; any other text is
             // refused, not guessed
};

// A number's bounds, and for a refused one the words of its refusal: "is
// not a whole number of UNIT from LEAST to MOST", "write the UNIT as a
// number, such as EXAMPLE".
struct NumberBounds {
  int32_t least;
  int32_t most;
  Beyond beyond;
  const char* unit;
  const char* example;
};

// When a changed value is served.
enum class InForce {
  kAtNextRequest,  // the next request reads it once a store has changed
  kAtReload,       // a save, or a running service's reload, puts it in force
  kAtNextStart,    // it stays as the start found it until the next start
};

struct SettingDescriptor {
  const char* name;  // the value name; null for the hardware-address map
  ValueForm form;
  size_t offset;  // where it lies in DhcpSettings (not for the map)
  uint32_t size;  // of that field
  int32_t fallback;      // a number's value without a stored one; any other
                         // setting's is 0.0.0.0 or an empty text
  NumberBounds bounds;   // a number's
  std::string SettingsForm::*formField;  // the form's field that shows it, or null
  InForce inForce;
  bool saved;         // whether a save writes it
  const char* check;  // the label of the --check entry that shows it
};

// The rows, in the order a save writes them.
struct SettingRows {
  const SettingDescriptor* first;
  size_t count;
  const SettingDescriptor* begin() const { return first; }
  const SettingDescriptor* end() const { return first + count; }
};
extern const SettingRows SettingDescriptors;

// The field of a record that a row names.
void* SettingField(DhcpSettings& settings, const SettingDescriptor& row);
const void* SettingField(const DhcpSettings& settings, const SettingDescriptor& row);

// Whether name (in any case) is a setting's: a row's value name, or a
// hardware address.
bool IsSettingName(const std::string& name);

// The value names of the rows that wait for the next start, as a sentence
// lists them: "LeaseFile, Interfaces, TftpRoot, TftpTransfers and ProxyDhcp".
std::string NextStartNames();
