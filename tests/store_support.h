// Gives a test the real stores in a state of its own: an ini path in a fresh
// folder and an empty second store (Wine's registry key, or a store file).
#pragma once

#include <string>

class StoreSandbox {
 public:
  StoreSandbox();
  ~StoreSandbox();
  // A path for the ini file inside the sandbox (the file is not created).
  const std::string& iniPath() const { return iniPath_; }
  // Writes text as the whole ini file, or removes it, and waits until the
  // stores see the change as a request a moment later would.
  void WriteIni(const std::string& text) const;
  void RemoveIni() const;
  std::string ReadIni() const;
  // Whether the second store holds the settings key at all.
  static bool SettingsKeyExists();
  // Puts a folder in place of the ini file: something is there, but no
  // reader can read it as a file.
  void PutFolderInPlaceOfIni() const;
  // Makes the second store there but unreadable: a folder in place of the
  // store file on Linux; on Windows the settings key with an empty DACL,
  // which lets no one read it.
  void MakeSecondStoreUnreadable() const;
  // What the system says of a read of either: "Is a directory" on Linux,
  // Wine's text of ERROR_ACCESS_DENIED on Windows.
  static const char kUnreadableError[];

 private:
  static void WaitUntilStoresLook();
  std::string folder_;
  std::string iniPath_;
};

