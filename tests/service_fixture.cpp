#include "tests/service_fixture.h"

#include "base/event_log.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/service_start.h"
#include "platform/host.h"
#include "platform/sockets.h"

std::map<uint32_t, std::vector<int32_t>> ServiceTest::scripts_;
std::map<uint32_t, int> ServiceTest::probes_;

void UseTestHost(HostFacts& host) {
  host.host.listAddresses = [](uint32_t* out, int max) {
    if (max < 1) return 0;
    out[0] = ParseAddress("10.0.0.1");
    return 1;
  };
  host.host.listInterfaces = [] {
    return std::vector<HostInterface>{
        {1, {"eth0"}, {{ParseAddress("10.0.0.1"), ParseAddress("255.255.255.0")}}}};
  };
}

void ServiceTest::SetUp() {
  ASSERT_TRUE(SocketsStart());  // the host's name and addresses need it
  CopyText(state.settings.IniPath, sizeof state.settings.IniPath, sandbox.iniPath().c_str());
  scripts_.clear();
  probes_.clear();
  state.probe = ScriptedProbe;
}

void ServiceTest::Load(const std::string& dhcpLines) {
  sandbox.WriteIni("[DHCP]\n" + dhcpLines);
  LoadSettings(window, state.settings, &window.form);
  SizeLeaseTable(window, state.settings.record, state.leases);
  window.lines.clear();
}

void ServiceTest::ScriptProbe(const char* address, std::vector<int32_t> results) {
  scripts_[ParseAddress(address)] = std::move(results);
}

int ServiceTest::ProbesOf(const char* address) {
  return probes_[ParseAddress(address)];
}

int ServiceTest::ProbeCount() {
  int count = 0;
  for (const auto& probe : probes_) count += probe.second;
  return count;
}

int32_t ServiceTest::ScriptedProbe(uint32_t ip, uint32_t timeoutMs, int32_t*) {
  EXPECT_EQ(timeoutMs, 500u);
  std::vector<int32_t>& script = scripts_[ip];
  const int used = probes_[ip]++;
  return used < static_cast<int>(script.size()) ? script[used] : ProbeTimeout;
}
