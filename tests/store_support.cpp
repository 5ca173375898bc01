/*
 * Changes the sandbox's ini file on disk. Every change ends with WaitUntilStoresLook, so the
 * stores see it at their next read; ReadIni changes nothing and does not wait.
 */
#include "tests/store_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

void StoreSandbox::WriteIni(const std::string& text) const {
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the wait.
  std::ofstream(iniPath_, std::ios::binary) << text;
  WaitUntilStoresLook();
}

void StoreSandbox::RemoveIni() const {
  std::remove(iniPath_.c_str());
  WaitUntilStoresLook();
}

std::string StoreSandbox::ReadIni() const {
  std::ifstream in(iniPath_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void StoreSandbox::PutFolderInPlaceOfIni() const {
  std::filesystem::remove(iniPath_);
  std::filesystem::create_directory(iniPath_);
  WaitUntilStoresLook();
}
