// The start warnings about this host's own addresses, in a network
// namespace whose addresses the test sets.
#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/settings_store.h"
#include "core/start_warnings.h"
#include "tests/namespace_support.h"
#include "tests/store_support.h"

namespace {

// Holds only for a list of exactly one warning, so an extra warning fails a step as surely as a
// wrong one. Only the start of the text is compared.
bool Begins(const std::vector<std::string>& warnings, const char* start) {
  return warnings.size() == 1 && warnings[0].rfind(start, 0) == 0;
}

TEST(StartWarningsOfThisHost, TakeTheAddressesThatTheHostHasNow) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  StoreSandbox sandbox;
  CoreSettings settings;
  HostFacts host;
  CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
  sandbox.WriteIni(
      "[DHCP]\nIP_Pool=10.9.8.100\nPoolSize=10\nMask=255.255.255.0\n"
      "02-00-00-00-00-CD=10.9.8.6\n");
  // Each step is 1 when it held.
  const std::vector<int64_t> steps = RunInChild([&settings, &host] {
    // Each early return leaves this list short, so the parent's size check tells a failed command
    // from a step that ran and did not hold.
    std::vector<int64_t> held;
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link add d0 type veth peer name d1 && ip link set d0 up && "
                    "ip addr add 10.9.8.6/24 dev d0") != 0)
      return held;
    BeginLookRound();
    held.push_back(Begins(StartWarnings(settings, host),
                          "Warning: the fixed address 10.9.8.6 of 02:00:00:00:00:CD is "
                          "this host's own address"));
    if (std::system("ip addr del 10.9.8.6/24 dev d0 && ip addr add 10.9.7.6/24 dev d0") != 0)
      return held;
    BeginLookRound();
    held.push_back(Begins(StartWarnings(settings, host),
                          "Warning: this host has no address on the pool's subnet 10.9.8.0"));
    if (std::system("ip addr add 10.9.8.1/24 dev d0") != 0) return held;
    BeginLookRound();
    held.push_back(StartWarnings(settings, host).empty());
    return held;
  });
  ASSERT_EQ(steps.size(), 3u) << "the child could not make its namespace";
  EXPECT_EQ(steps[0], 1) << "the fixed address is the host's own";
  EXPECT_EQ(steps[1], 1) << "no address on the pool's subnet";
  EXPECT_EQ(steps[2], 1) << "an address on the subnet, none in the pool";
}

}  // namespace
