// A loaded service for tests: settings read from a real ini file, an empty
// lease table, a recording window, and a scripted address probe, which the
// state that requests are handled against holds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "leases/address_probe.h"
#include "service/service_state.h"
#include "tests/recording_window.h"
#include "tests/store_support.h"

// Has host stand for a host whose one address is 10.0.0.1 (on interface 1,
// eth0), whatever the addresses of the host the tests run on (Wine in a
// namespace of its own may list none), so that replies name it.
void UseTestHost(HostFacts& host);

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes the [DHCP] lines of the ini file and loads the settings.
  void Load(const std::string& dhcpLines);

  // What the probe of an address answers, one result a probe; an address
  // without a script stays silent.
  static void ScriptProbe(const char* address, std::vector<int32_t> results);
  static int ProbesOf(const char* address);
  static int ProbeCount();

  StoreSandbox sandbox;
  RecordingWindow window;
  ServiceState state;

 private:
  static int32_t ScriptedProbe(uint32_t ip, uint32_t timeoutMs, int32_t* ttl);
  static std::map<uint32_t, std::vector<int32_t>> scripts_;
  static std::map<uint32_t, int> probes_;
};
