// Windows side of the settings stores: the private-profile functions and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/stores.h"
#include "platform/windows/file_time.h"

namespace {

// Names are compared without regard to case; a name listed twice counts
// once.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void AddName(std::vector<std::string>* names, std::set<std::string>* seen,
             const std::string& name) {
  if (seen->insert(Lower(name)).second) names->push_back(name);
}

// The private-profile reader lists a comment line's text as a name; a line
// whose first character that is not a blank is ';' or '#' is a comment.
bool IsComment(const std::string& name) {
  const size_t first = name.find_first_not_of(" \t");
  return first != std::string::npos && (name[first] == ';' || name[first] == '#');
}

// The names of a section, as the private-profile reader lists them. The
// reader cuts a list that does not fit (its length is then the buffer's
// less two), so the buffer grows until the list fits.
std::vector<std::string> SectionNames(const char* path, const char* section) {
  std::vector<char> list(65536);
  DWORD length;
  for (;;) {
    length = GetPrivateProfileStringA(section, nullptr, "", list.data(),
                                      static_cast<DWORD>(list.size()), path);
    if (length + 2 < list.size() || list.size() >= (1u << 28)) break;
    list.assign(list.size() * 2, '\0');
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (DWORD at = 0; at < length && list[at] != '\0';) {
    const std::string name(list.data() + at);
    if (!IsComment(name)) AddName(&names, &seen, name);
    at += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

}  // namespace

uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (IsComment(name)) return 0;
  char text[1024] = {};
  GetPrivateProfileStringA(section, name, "", text, sizeof text, path);
  std::snprintf(out, size, "%s", text);
  return static_cast<uint32_t>(std::strlen(out));
}

namespace {

// The system's text of an error code that a call returned.
std::string ErrorText(DWORD code) {
  SetLastError(code);
  return LastErrorText();
}

}  // namespace

// The profile functions read a file they cannot open as an empty one, so
// the file is opened here as they would open it, to read and letting
// others read and write.
bool IniFileUnreadable(const char* path, std::string* error) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  *error = ErrorText(code);
  return true;
}

std::vector<std::string> IniReadNames(const char* path, const char* section) {
  return SectionNames(path, section);
}

std::vector<IniText> IniReadSection(const char* path, const char* section) {
  std::vector<IniText> values;
  for (const std::string& name : SectionNames(path, section)) {
    char text[1024] = {};
    GetPrivateProfileStringA(section, name.c_str(), "", text, sizeof text, path);
    values.push_back({name, text});
  }
  return values;
}

namespace {

// The profile functions write a file value by value, and each value by
// truncating the file and writing it anew, so the values are written into
// a copy beside the file (DurableTemporaryPath), which then takes the file's
// place whole: a reader finds the old file or the new one.

// The file's bytes, none for a missing file; false when it cannot be read,
// or may not be written (the read-only attribute, which Wine run as root
// would not heed).
bool ReadWritableFile(const char* path, std::string* text) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[65536];
  DWORD read = 0;
  bool whole;
  while ((whole = ReadFile(file, chunk, sizeof chunk, &read, nullptr) != 0) && read > 0)
    text->append(chunk, read);
  CloseHandle(file);
  return whole;
}

// Makes the copy afresh, holding text; a copy that a save cut short left
// (with the file's attributes, which CREATE_ALWAYS would refuse) goes first.
bool WriteCopy(const char* copy, const std::string& text) {
  SetFileAttributesA(copy, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(copy);
  const HANDLE file = CreateFileA(copy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()),
                                                &written, nullptr) &&
                                      written == text.size());
  return CloseHandle(file) && whole;
}

bool FlushCopy(const char* copy) {
  // All three null: the profile functions write out and forget what they
  // keep of the file.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy);
  const HANDLE file = CreateFileA(copy, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  return CloseHandle(file) && flushed;
}

// The copy takes the file's attributes and its access list (a new file has
// its folder's), as far as this process may read them.
void KeepFileSecurity(const char* path, const char* copy) {
  const DWORD attributes = GetFileAttributesA(path);
  DWORD size = 0;
  GetFileSecurityA(path, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<BYTE> security(size);
  if (size > 0 && GetFileSecurityA(path, DACL_SECURITY_INFORMATION, security.data(), size, &size))
    SetFileSecurityA(copy, DACL_SECURITY_INFORMATION, security.data());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(copy, attributes);
}

// The rename fails while a reader has the file open, which a reader does
// only for a moment.
bool PutCopyInPlace(const char* path, const char* copy) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (MoveFileExA(copy, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return false;
    Sleep(10);
  }
  return false;
}

}  // namespace

bool IniWriteStrings(const char* path, const char* section,
                     const std::vector<IniText>& values) {
  std::string text;
  if (!ReadWritableFile(path, &text)) return false;
  const std::string copy = DurableTemporaryPath(path);
  bool written = WriteCopy(copy.c_str(), text);
  for (size_t i = 0; written && i < values.size(); ++i)
    written = WritePrivateProfileStringA(section, values[i].name.c_str(),
                                         values[i].text.c_str(), copy.c_str()) != 0;
  written = written && FlushCopy(copy.c_str());
  if (written) KeepFileSecurity(path, copy.c_str());
  written = written && PutCopyInPlace(path, copy.c_str());
  if (!written) DeleteFileA(copy.c_str());
  return written;
}

namespace {

// A value's raw bytes whatever its registry type; a value longer than size
// is not taken.
bool ReadRaw(const char* keyPath, const char* name, void* field, uint32_t size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> bytes(size, 0);
  DWORD length = size;
  const bool read =
      RegQueryValueExA(key, name, nullptr, nullptr, bytes.data(), &length) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (read) std::memcpy(field, bytes.data(), length);
  return read;
}

}  // namespace

bool SecondStoreReadNumber(const char* keyPath, const char* name, int32_t* number) {
  return ReadRaw(keyPath, name, number, sizeof *number);
}

bool SecondStoreReadText(const char* keyPath, const char* name, char* out,
                         uint32_t size) {
  return ReadRaw(keyPath, name, out, size);
}

bool SecondStoreReadStoredText(const char* keyPath, const char* name, char* out,
                               uint32_t size) {
  if (size == 0) return false;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> bytes(size, 0);
  DWORD length = size;
  DWORD type = REG_NONE;
  const bool read =
      RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &length) == ERROR_SUCCESS &&
      type == REG_SZ;
  RegCloseKey(key);
  if (!read) return false;
  // A text stored without its zero ends at its length, or is cut by one.
  const DWORD end = length < size ? length : size - 1;
  bytes[end] = 0;
  std::memcpy(out, bytes.data(), end + 1);
  return true;
}

bool SecondStoreUnreadable(const char* keyPath, std::string* error) {
  HKEY key;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
  if (opened == ERROR_SUCCESS) RegCloseKey(key);
  if (opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND) return false;
  *error = ErrorText(static_cast<DWORD>(opened));
  return true;
}

bool SecondStoreWriteValues(const char* keyPath,
                            const std::vector<StoreValue>& values) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool stored = true;
  for (size_t i = 0; stored && i < values.size(); ++i) {
    const StoreValue& value = values[i];
    const DWORD type = value.isNumber ? REG_DWORD : REG_SZ;
    const BYTE* bytes = value.isNumber ? reinterpret_cast<const BYTE*>(&value.number)
                                       : reinterpret_cast<const BYTE*>(value.text.c_str());
    const DWORD length = value.isNumber ? sizeof value.number
                                        : static_cast<DWORD>(value.text.size() + 1);
    stored = RegSetValueExA(key, value.name.c_str(), 0, type, bytes, length) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return stored;
}

std::string SecondStoreLocation(const char* keyPath) {
  return std::string("HKEY_LOCAL_MACHINE\\") + keyPath;
}

// The names of the key's values; none when the key does not exist.
std::vector<std::string> SecondStoreNames(const char* keyPath) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  char name[16384];
  for (DWORD index = 0;; ++index) {
    DWORD length = sizeof name;
    if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    AddName(&names, &seen, std::string(name, length));
  }
  RegCloseKey(key);
  return names;
}

FileStamp SecondStoreStamp(const char* keyPath) {
  FileStamp stamp;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return stamp;
  DWORD values = 0;
  FILETIME written = {0, 0};
  stamp.exists = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &values, nullptr, nullptr, nullptr,
                                  &written) == ERROR_SUCCESS;
  RegCloseKey(key);
  stamp.size = values;
  stamp.modified = NanosecondsSince1970(written);
  return stamp;
}
