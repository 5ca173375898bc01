// Feeds datagrams of any length and content through the receive path: the
// length checks, the filters and the handling of the request, with the
// settings of a real ini file and a pool small enough to be reused.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/address_probe.h"
#include "leases/allocation.h"
#include "platform/linux/console_window.h"
#include "service/dhcp_message.h"
#include "service/event_log.h"
#include "service/service_loop.h"
#include "service/text.h"

namespace {

ServiceContext Context;

// Addresses answer by their last bit, so both sides of every probe are met
// without waiting for a real one.
int32_t ProbeByParity(uint32_t ip, uint32_t, int32_t*) {
  return NetToHost(ip) & 1 ? 1 : ProbeTimeout;
}

void WriteSettings(const std::string& path) {
  std::ofstream ini(path);
  ini << "[DHCP]\n"
      << "IP_Pool=" << static_cast<int32_t>(ParseAddress("10.9.0.10")) << "\n"
      << "PoolSize=6\n"
      << "Mask=" << static_cast<int32_t>(ParseAddress("255.255.255.0")) << "\n"
      << "Gateway=" << static_cast<int32_t>(ParseAddress("10.9.0.1")) << "\n"
      << "DNS=" << static_cast<int32_t>(ParseAddress("10.9.0.2")) << "\n"
      << "BootFile=" << path << "\n"
      << "DomainName=" << std::string(127, 'd') << "\n"
      << "Lease (minutes)=7\n"
      << "AddOptionNumber1=66\nAddOptionValue1=0x102\n"
      << "AddOptionNumber2=252\nAddOptionValue2=http://$IP$/$IP$\n";
  for (int slot = 3; slot <= 10; ++slot)
    ini << "AddOptionNumber" << slot << "=" << 200 + slot << "\nAddOptionValue"
        << slot << "=" << std::string(123, 'v') << "$IP$\n";
  ini << "02:00:00:00:00:01=10.9.0.99\n00:00:00:00:00:00=10.9.0.98\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/pelmora-fuzz-XXXXXX";
  const std::string base = mkdtemp(folder);
  setenv("PELMORA_STORE", (base + "/store.ini").c_str(), 1);
  const std::string ini = base + "/pelmora.ini";
  WriteSettings(ini);
  CopyText(IniPath, sizeof IniPath, ini.c_str());
  LogThreshold = 25;  // format every line, the traces included
  AllocationProbe = ProbeByParity;
  LoadSettings(nullptr);
  Context.window = nullptr;  // lines are formatted, then dropped
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DhcpMessage message;
  std::memset(&message, 0, sizeof message);
  if (size < static_cast<size_t>(kHeaderSize) || size > sizeof message) return 0;
  std::memcpy(&message, data, size);
  int32_t replyLength = 0;
  if (FilterAndHandle(&Context, message, &replyLength) &&
      (replyLength < kHeaderSize || replyLength > kMessageSize))
    std::abort();
  return 0;
}
