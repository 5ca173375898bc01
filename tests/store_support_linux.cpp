#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/store_support.h"

namespace fs = std::filesystem;

StoreSandbox::StoreSandbox() {
  char pattern[] = "/tmp/pelmora-test-XXXXXX";
  folder_ = mkdtemp(pattern);
  iniPath_ = folder_ + "/pelmora.ini";
  setenv("PELMORA_STORE", (folder_ + "/store/registry.ini").c_str(), 1);
}

StoreSandbox::~StoreSandbox() {
  unsetenv("PELMORA_STORE");
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// The files' stamps are looked at for every read.
void StoreSandbox::WaitUntilStoresLook() {}

bool StoreSandbox::SettingsKeyExists() {
  const char* path = std::getenv("PELMORA_STORE");
  return path != nullptr && fs::exists(path);
}
