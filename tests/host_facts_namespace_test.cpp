// The kept host facts in namespaces of their own: a new address or host
// name is seen by the next look round, and kept within one.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/text.h"
#include "service/host_facts.h"
#include "tests/namespace_support.h"

namespace {

bool HasAddress(HostFacts& host, const char* address) {
  uint32_t addresses[64];
  const int count = KeptHostAddresses(host, addresses, 64);
  return std::find(addresses, addresses + count, ParseAddress(address)) !=
         addresses + count;
}

std::string HostNameNow(HostFacts& host) {
  char name[256];
  return KeptHostName(host, name, sizeof name) ? name : "";
}

TEST(KeptHostFacts, AChangeOfTheHostIsSeenByTheNextRound) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  // A child in a network and host-name namespace of its own; each step is
  // 1 when it held.
  const std::vector<int64_t> steps = RunInChild([] {
    std::vector<int64_t> held;
    HostFacts host;
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || sethostname("before.lab", 10) != 0 ||
        std::system("ip link add d0 type veth peer name d1 && ip link set d0 up && "
                    "ip addr add 10.9.8.6/24 dev d0") != 0)
      return held;
    BeginLookRound();
    held.push_back(HostNameNow(host) == "before.lab" && HasAddress(host, "10.9.8.6") &&
                   !HasAddress(host, "10.9.8.7"));
    if (std::system("ip addr add 10.9.8.7/24 dev d0") != 0) return held;
    held.push_back(!HasAddress(host, "10.9.8.7"));
    BeginLookRound();
    held.push_back(HasAddress(host, "10.9.8.7"));
    if (sethostname("after", 5) != 0) return held;
    BeginLookRound();
    held.push_back(HostNameNow(host) == "after");
    return held;
  });
  ASSERT_EQ(steps.size(), 4u) << "the child could not make its namespaces";
  EXPECT_EQ(steps[0], 1) << "the first look reads";
  EXPECT_EQ(steps[1], 1) << "within a round the copy is kept";
  EXPECT_EQ(steps[2], 1) << "a new address is seen by the next round";
  EXPECT_EQ(steps[3], 1) << "a new host name is seen by the next round";
}

}  // namespace
