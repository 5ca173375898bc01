#include "tests/store_support.h"

#include <fstream>
#include <sstream>

void StoreSandbox::WriteIni(const std::string& text) const {
  std::ofstream(iniPath_, std::ios::binary) << text;
}

std::string StoreSandbox::ReadIni() const {
  std::ifstream in(iniPath_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
