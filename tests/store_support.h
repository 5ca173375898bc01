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

 private:
  static void WaitUntilStoresLook();
  std::string folder_;
  std::string iniPath_;
};

