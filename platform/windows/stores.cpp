// Windows side of the settings stores: the private-profile functions and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/file_stamp.h"
#include "platform/windows/look_pacer.h"

namespace {

// The names a section or a registry key holds: as spelled, in order, and
// in lower case for a quick test.
struct NameList {
  std::vector<std::string> names;
  std::set<std::string> lower;
};

// Names are compared without regard to case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void AddName(NameList* list, const std::string& name) {
  if (list->lower.insert(Lower(name)).second) list->names.push_back(name);
}

// The texts read from the ini file so far, by section and name. Every
// request may look up a fixed address, so the file is asked again only when
// it has changed.
struct IniCache {
  FileWatch watch;
  std::map<std::string, std::string> texts;
  // The names each section holds, so that a name it lacks (a client without
  // a fixed address) costs no look-up at all.
  std::map<std::string, NameList> names;
};
std::mutex IniCacheMutex;
IniCache Cached;

std::string KeyOf(const char* section, const char* name) {
  return Lower(std::string(section) + '\n' + name);
}

// The names of a section, as the private-profile reader lists them. The
// reader cuts a list that does not fit (its length is then the buffer's
// less two), so the buffer grows until the list fits.
NameList SectionNames(const char* path, const char* section) {
  std::vector<char> list(65536);
  DWORD length;
  for (;;) {
    length = GetPrivateProfileStringA(section, nullptr, "", list.data(),
                                      static_cast<DWORD>(list.size()), path);
    if (length + 2 < list.size() || list.size() >= (1u << 28)) break;
    list.assign(list.size() * 2, '\0');
  }
  NameList names;
  for (DWORD at = 0; at < length && list[at] != '\0';) {
    const std::string name(list.data() + at);
    AddName(&names, name);
    at += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

// The section's names, listed once until the file changes. The caller
// holds IniCacheMutex.
const NameList& CachedSectionNames(const char* path, const char* section) {
  if (Cached.watch.Changed(path)) {
    Cached.texts.clear();
    Cached.names.clear();
  }
  auto names = Cached.names.find(Lower(section));
  if (names == Cached.names.end())
    names = Cached.names.emplace(Lower(section), SectionNames(path, section)).first;
  return names->second;
}

}  // namespace

uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size) {
  if (size == 0) return 0;
  std::lock_guard<std::mutex> hold(IniCacheMutex);
  const NameList& names = CachedSectionNames(path, section);
  out[0] = '\0';
  if (names.lower.count(Lower(name)) == 0) return 0;
  const std::string key = KeyOf(section, name);
  auto found = Cached.texts.find(key);
  if (found == Cached.texts.end()) {
    char text[1024] = {};
    GetPrivateProfileStringA(section, name, "", text, sizeof text, path);
    found = Cached.texts.emplace(key, text).first;
  }
  std::snprintf(out, size, "%s", found->second.c_str());
  return static_cast<uint32_t>(std::strlen(out));
}

std::vector<std::string> IniReadNames(const char* path, const char* section) {
  std::lock_guard<std::mutex> hold(IniCacheMutex);
  return CachedSectionNames(path, section).names;
}

bool IniWriteStrings(const char* path, const char* section,
                     const std::vector<IniText>& values) {
  std::lock_guard<std::mutex> hold(IniCacheMutex);
  Cached.watch.Forget();  // what is read next must be what was written
  for (const IniText& value : values)
    if (!WritePrivateProfileStringA(section, value.name.c_str(), value.text.c_str(), path))
      return false;
  return true;
}

namespace {

// A value's raw bytes whatever its registry type; a value longer than size
// is not taken.
bool QueryRegistry(const char* keyPath, const char* name, uint32_t size,
                   std::vector<BYTE>* bytes) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  bytes->assign(size, 0);
  DWORD length = size;
  const bool read =
      RegQueryValueExA(key, name, nullptr, nullptr, bytes->data(), &length) == ERROR_SUCCESS;
  RegCloseKey(key);
  bytes->resize(read ? length : 0);
  return read;
}

// The registry is read for every request that has no ini text for its
// hardware address. Values read are kept until the registry announces a
// change below SOFTWARE (looked at every few milliseconds), until a second
// has passed (for systems that announce none), or until this program writes
// one.
class RegistryCache {
 public:
  bool Read(const char* keyPath, const char* name, void* field, uint32_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Outdated()) Clear();
    if (NamesOf(keyPath).lower.count(Lower(name)) == 0) return false;
    const std::string key = KeyOf(keyPath, name) + '\n' + std::to_string(size);
    auto found = values_.find(key);
    if (found == values_.end()) {
      Value value;
      value.found = QueryRegistry(keyPath, name, size, &value.bytes);
      found = values_.emplace(key, std::move(value)).first;
    }
    if (found->second.found)
      std::memcpy(field, found->second.bytes.data(), found->second.bytes.size());
    return found->second.found;
  }

  std::vector<std::string> Names(const char* keyPath) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Outdated()) Clear();
    return NamesOf(keyPath).names;
  }

  void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    Clear();
  }

 private:
  struct Value {
    bool found = false;
    std::vector<BYTE> bytes;
  };

  void Clear() {
    values_.clear();
    names_.clear();
  }

  // The key's names, listed once until the registry changes.
  const NameList& NamesOf(const char* keyPath) {
    auto names = names_.find(Lower(keyPath));
    if (names == names_.end()) names = names_.emplace(Lower(keyPath), ValueNames(keyPath)).first;
    return names->second;
  }

  // The names of the key's values; none when the key does not exist.
  static NameList ValueNames(const char* keyPath) {
    NameList names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return names;
    char name[16384];
    for (DWORD index = 0;; ++index) {
      DWORD length = sizeof name;
      if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      AddName(&names, std::string(name, length));
    }
    RegCloseKey(key);
    return names;
  }

  bool Outdated() {
    const DWORD now = GetTickCount();
    if (!filledAt_.has_value() || now - *filledAt_ >= 1000 || !watching_ || Announced()) {
      filledAt_ = now;
      Watch();
      return true;
    }
    return false;
  }

  bool Announced() { return pacer_.Due() && WaitForSingleObject(changed_, 0) == WAIT_OBJECT_0; }

  void Watch() {
    if (software_ == nullptr &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_NOTIFY, &software_) !=
            ERROR_SUCCESS)
      software_ = nullptr;
    if (changed_ == nullptr) changed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    watching_ = software_ != nullptr && changed_ != nullptr &&
                RegNotifyChangeKeyValue(software_, TRUE,
                                        REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                        changed_, TRUE) == ERROR_SUCCESS;
  }

  std::mutex mutex_;
  std::map<std::string, Value> values_;
  std::map<std::string, NameList> names_;
  std::optional<DWORD> filledAt_;
  LookPacer pacer_;  // for looks at the watch's event
  HKEY software_ = nullptr;
  HANDLE changed_ = nullptr;
  bool watching_ = false;
};
RegistryCache Registry;

}  // namespace

bool SecondStoreRead(const char* keyPath, const char* name, void* field,
                     uint32_t size, int /*type*/) {
  return Registry.Read(keyPath, name, field, size);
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
    stored = RegSetValueExA(key, value.name.c_str(), 0, static_cast<DWORD>(value.type),
                            reinterpret_cast<const BYTE*>(value.bytes.data()),
                            static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  Registry.Forget();
  return stored;
}

std::string SecondStoreLocation(const char* keyPath) {
  return std::string("HKEY_LOCAL_MACHINE\\") + keyPath;
}

std::vector<std::string> SecondStoreNames(const char* keyPath) {
  return Registry.Names(keyPath);
}
