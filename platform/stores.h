// The settings stores: the ini file, read and written as the Windows
// private-profile functions do, and the second store below it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

// Private-profile (ini) access. IniReadString returns the number of
// characters read into out (0 for a missing file, section or name, and for
// an empty text); a text that a pair of the same quotes (double or single)
// encloses is read without them, as the Windows functions read it, and the
// text is then cut to size - 1 characters. Names keep their quotes.
uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size);
// One value of a batch write into the ini file: its name and its text.
struct IniText {
  std::string name;
  std::string text;
};
// Writes the texts into one section, in order: each replaces the line of its
// name or is added to the section, which is added to the file when missing
// (as the file is made when missing).
// The new text takes the file's place whole (a temporary copy beside it,
// flushed and renamed over it), so a reader sees the old text or the new;
// on Windows the profile functions write the copy, which takes the file's
// attributes and access list before it is renamed over it. False,
// with the file untouched, when it could not be read or written (on
// Windows also when it has the read-only attribute).
bool IniWriteStrings(const char* path, const char* section,
                     const std::vector<IniText>& values);
// Whether an ini file is at path that the reads above cannot read, and so
// take for an empty one: false when it can be read or nothing is there;
// true, with the system's text of why in error, when it is refused (no
// permission for it or for a folder on the way, on Windows also a lock
// that another program holds) or is a folder, a pipe or a device.
bool IniFileUnreadable(const char* path, std::string* error);
// The names that a section of the ini file holds, as the file spells them,
// in its order; none for a missing file or section.
std::vector<std::string> IniReadNames(const char* path, const char* section);
// The section's names with their texts (each cut as IniReadString cuts it
// for a buffer of 1024), in the file's order.
std::vector<IniText> IniReadSection(const char* path, const char* section);

// The second store below the ini file: the registry's HKEY_LOCAL_MACHINE on
// Windows, a file in the private-profile format on Linux. A text is read as
// it is stored, quotes and all. A read leaves its output untouched and
// returns false when the value is missing or longer than the output. On
// Windows a read takes the value's raw bytes whatever its registry type,
// so a shorter value fills the first bytes only.
// A number: on Linux the text read as atoi would, held at 32 bits.
bool SecondStoreReadNumber(const char* keyPath, const char* name, int32_t* number);
// A text of at most size bytes with its terminating zero (on Windows, what
// the value holds: a text stored without a zero is not terminated).
bool SecondStoreReadText(const char* keyPath, const char* name, char* out,
                         uint32_t size);
// A value that the second store holds as a text: a REG_SZ value on Windows
// (cut to end with a zero within size bytes), any value of the Linux store
// file. False for a missing value, a value of another type (a REG_DWORD)
// and a text longer than out.
bool SecondStoreReadStoredText(const char* keyPath, const char* name, char* out,
                               uint32_t size);
// Whether the second store holds keyPath but cannot be read, which its
// reads take for missing values: on Linux the store file, as
// IniFileUnreadable tells; on Windows a key that exists but may not be
// opened for reading. error as for IniFileUnreadable.
bool SecondStoreUnreadable(const char* keyPath, std::string* error);
// One value of a batch write into the second store: a 32-bit number
// (REG_DWORD) or a text (REG_SZ), by name.
struct StoreValue {
  std::string name;
  bool isNumber;
  int32_t number;
  std::string text;
  static StoreValue Number(std::string name, int32_t number) {
    return {std::move(name), true, number, std::string()};
  }
  static StoreValue Text(std::string name, std::string text) {
    return {std::move(name), false, 0, std::move(text)};
  }
};
// Writes the values under keyPath, in order, creating the key when it is
// missing; false when one could not be written (on Linux the store file is
// then untouched).
bool SecondStoreWriteValues(const char* keyPath,
                            const std::vector<StoreValue>& values);
// Where the second store keeps keyPath, as the operator would look for it:
// the registry key's full name on Windows, the store file's path on Linux.
std::string SecondStoreLocation(const char* keyPath);
// The names of the values under keyPath; none when the key is missing.
std::vector<std::string> SecondStoreNames(const char* keyPath);
// The stamp of what the second store holds under keyPath: the store file's
// on Linux; on Windows the key's last write time (as modified) and its
// number of values (as size), exists false when the key is missing.
FileStamp SecondStoreStamp(const char* keyPath);
