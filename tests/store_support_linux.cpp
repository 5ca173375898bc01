#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/look_round.h"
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

// The stores' stamps are looked at once a look round, and on Linux a round
// begins with every batch of requests.
void StoreSandbox::WaitUntilStoresLook() { BeginLookRound(); }

bool StoreSandbox::SettingsKeyExists() {
  const char* path = std::getenv("PELMORA_STORE");
  return path != nullptr && fs::exists(path);
}

const char StoreSandbox::kUnreadableError[] = "Is a directory";

void StoreSandbox::MakeSecondStoreUnreadable() const {
  fs::create_directories(std::getenv("PELMORA_STORE"));
  WaitUntilStoresLook();
}
