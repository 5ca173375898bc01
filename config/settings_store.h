// The settings store: the ini file beside the program, and value by value
// where the file has no text, the second store (the registry on Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum SettingType : int {
  kSettingText = 1,    // REG_SZ
  kSettingNumber = 4,  // REG_DWORD
};

constexpr uint32_t kPathSize = 260;

// The key path below HKEY_LOCAL_MACHINE; its last part names the ini section.
extern const char SettingsKeyPath[];

// The ini section of a key path: the text behind its last backslash (all of
// it when it has none), cut to size - 1 characters.
void SectionOf(const char* key, char* out, uint32_t size);

// Builds the path of file beside the program file into out (kPathSize
// bytes), leaving out a last folder named DEBUG, RELEASE or LCC.
char* ResolveIniPath(const char* file, char* out);
// The same rule for a given program path.
char* ResolveIniPathFrom(const char* programPath, const char* file, char* out);

// Reads one value into field (size bytes): the ini text when it is not empty,
// else the second store's value. Returns 0 when neither had it (field is then
// untouched), else the characters of the ini text or 1.
uint32_t ReadSetting(const char* key, const char* name, void* field,
                     uint32_t size, int type, const char* ini);

// A store that is there but cannot be read: where it is, as the operator
// would look for it (the ini file's path, or the second store's location),
// and the system's text of why.
struct UnreadableStore {
  std::string location;
  std::string error;
};
// The stores that are there but cannot be read, the ini file first; none
// when both can be read or are missing. Their reads take them for empty,
// so while one is listed the other's values would stand in for its own:
// the settings are then not to be read at all.
std::vector<UnreadableStore> UnreadableStores(const char* key, const char* ini);

// A whole number as a store's text holds it: an optional sign and decimal
// digits that fit in 32 bits signed, blanks around them allowed, and
// nothing else.
bool ReadWholeNumber(const char* text, int32_t* number);

// How the stored text of an address setting reads. The program writes the
// number form: the address's four bytes in network order read as a
// little-endian signed 32-bit number (192.168.0.1 is 16820416). People
// write the dotted form. Any other text is not exact, and reads as 0.0.0.0.
struct AddressReading {
  uint32_t address;  // network order
  bool exact;        // a whole number form or a dotted address, blanks aside
};
AddressReading ReadAddressText(const char* text);

// A setting as ReadSetting would find it: the ini text when it is not
// empty, else the second store's value, a text (REG_SZ) or a number.
struct StoredSetting {
  bool found = false;
  bool fromIni = false;
  bool isNumber = false;  // a stored number (a REG_DWORD), which has no text
  int32_t number = 0;
  std::string text;  // the text it was read from; empty for a stored number
};
StoredSetting ReadStoredSetting(const char* key, const char* name, const char* ini);

// One value to write: its name, its field (a zero-terminated text for type
// 1, a 32-bit number for type 4) and the field's size in bytes.
struct SettingValue {
  const char* name;
  const void* value;
  uint32_t size;
  int type;
};

// Writes the values in order, all to one place: into the ini file when it
// exists (in one rewrite where the platform allows it), else into the second
// store. True when every value was written.
bool WriteSettings(const char* key, const std::vector<SettingValue>& values,
                   const char* ini);

// How many times WriteSettings has written, so that a kept copy of the
// stores knows to read again after this program's own writes.
uint64_t SettingsWrites();

// Writes one value as WriteSettings does. Returns nonzero on success.
int WriteSetting(const char* key, const char* name, const void* value,
                 uint32_t size, int type, const char* ini);

// Whether a write goes to the ini file: when the file exists (also when it
// cannot be read or written), else to the second store.
bool SettingsWriteGoesToIni(const char* ini);

// Where a write goes now, as the operator would look for it: the ini file's
// path when the file exists, else the second store's location.
std::string SettingsWriteLocation(const char* key, const char* ini);
