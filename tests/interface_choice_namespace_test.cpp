// The chosen interfaces in a namespace of their own: a name is resolved to
// the index of the interface that has it now, again by the next look round
// after interfaces come and go, and kept within one.
#include <net/if.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/interface_choice.h"
#include "tests/namespace_support.h"
#include "tests/recording_window.h"

namespace {

TEST(InterfaceChoice, ANameFollowsItsInterfaceAsInterfacesComeAndGo) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  // A child in a network namespace of its own; each step is 1 when it held.
  const std::vector<int64_t> steps = RunInChild([] {
    std::vector<int64_t> held;
    if (unshare(CLONE_NEWNET) != 0) return held;
    RecordingWindow window;
    CoreSettings settings;
    ChooseInterfaces(settings, {"d0"});
    LoadInterfaceChoice(window, settings);
    held.push_back(window.lines.size() == 2 &&
                   window.lines[0] == "Interfaces: d0 names no interface of this host");
    held.push_back(!InterfaceServed(1, window, settings));  // resolved without d0
    if (std::system("ip link add d0 type veth peer name d1") != 0) return held;
    const int first = static_cast<int>(if_nametoindex("d0"));
    held.push_back(!InterfaceServed(first, window, settings));
    BeginLookRound();
    held.push_back(InterfaceServed(first, window, settings) &&
                   !InterfaceServed(static_cast<int>(if_nametoindex("d1")), window, settings));
    if (std::system("ip link del d0 && ip link add d0 type veth peer name d1") != 0)
      return held;
    const int second = static_cast<int>(if_nametoindex("d0"));
    BeginLookRound();
    held.push_back(second != first && !InterfaceServed(first, window, settings) &&
                   InterfaceServed(second, window, settings));
    return held;
  });
  ASSERT_EQ(steps.size(), 5u) << "the child could not make its namespace";
  EXPECT_EQ(steps[0], 1) << "a name of no interface is warned about at start";
  EXPECT_EQ(steps[1], 1) << "without d0, loopback is not served";
  EXPECT_EQ(steps[2], 1) << "within a round the resolved indexes are kept";
  EXPECT_EQ(steps[3], 1) << "an interface that came is served by the next round";
  EXPECT_EQ(steps[4], 1) << "by the next round the name follows its new interface";
}

// Without the setting the choice follows the host's addresses: with none
// on the pool's subnet every interface is served; once d0 has one there,
// only d0, and the line says so; once it has none again, every one.
TEST(InterfaceChoice, WithoutTheSettingTheChoiceFollowsThePoolsSubnet) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<int64_t> steps = RunInChild([] {
    std::vector<int64_t> held;
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link add d0 type veth peer name d1 && ip link set d0 up && "
                    "ip link set d1 up && ip addr add 10.9.7.1/24 dev d1") != 0)
      return held;
    const int d0 = static_cast<int>(if_nametoindex("d0"));
    const int d1 = static_cast<int>(if_nametoindex("d1"));
    RecordingWindow window;
    CoreSettings settings;
    settings.record.poolStart = ParseAddress("10.9.8.100");
    settings.record.mask = ParseAddress("255.255.255.0");
    LoadInterfaceChoice(window, settings);
    held.push_back(window.lines ==
                   std::vector<std::string>({"Serving every interface, as Interfaces is not "
                                             "set and none is on the pool's subnet"}));
    held.push_back(InterfaceServed(d0, window, settings) && InterfaceServed(d1, window, settings));
    window.lines.clear();
    if (std::system("ip addr add 10.9.8.1/24 dev d0") != 0) return held;
    BeginLookRound();
    held.push_back(InterfaceServed(d0, window, settings) &&
                   !InterfaceServed(d1, window, settings));
    held.push_back(window.lines ==
                   std::vector<std::string>(
                       {"Serving the interfaces on the pool's subnet, as Interfaces is not set: "
                        "d0 (10.9.8.1/255.255.255.0)",
                        "Request on interface d1 not served: not on the pool's subnet"}));
    window.lines.clear();
    if (std::system("ip addr del 10.9.8.1/24 dev d0") != 0) return held;
    BeginLookRound();
    held.push_back(InterfaceServed(d1, window, settings) && window.lines.size() == 1);
    return held;
  });
  ASSERT_EQ(steps.size(), 5u) << "the child could not make its namespace";
  EXPECT_EQ(steps[0], 1) << "none on the pool's subnet at start: every interface, said so";
  EXPECT_EQ(steps[1], 1) << "every interface served";
  EXPECT_EQ(steps[2], 1) << "an address on the pool's subnet narrows the choice to d0";
  EXPECT_EQ(steps[3], 1) << "the narrowed choice is logged, and a drop names the rule";
  EXPECT_EQ(steps[4], 1) << "with no address there again, every interface, logged";
}

}  // namespace
