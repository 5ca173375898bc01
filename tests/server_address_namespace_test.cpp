// The address a reply names as its server, in a network namespace whose
// addresses the test sets: the address on the interface the request
// arrived by, as that interface has it now; never a loopback address, and
// no reply at all where the interface has none.
#include <net/if.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/text.h"
#include "leases/lease_table.h"
#include "service/request_handling.h"
#include "service/service_state.h"
#include "tests/namespace_support.h"
#include "tests/packets.h"
#include "tests/recording_window.h"
#include "tests/store_support.h"

namespace {

// A discover that arrived by the interface named; the server identifier
// its offer names, with siaddr and option 7 checked to name the same, or
// "none" when it is not answered.
std::string OfferedServer(ServiceState& state, RecordingWindow& window, const char* via,
                          uint8_t client) {
  DhcpMessage message = Request(1, {2, 0, 0, 0, 0, client}).Build();
  PacketOrigin origin{};
  origin.interfaceIndex = std::strcmp(via, "?") == 0 ? 0 : static_cast<int>(if_nametoindex(via));
  const std::optional<BuiltReply> reply =
      HandleRequest(message, ReadRequest(message), window, window, state, origin);
  if (!reply) return "none";
  const auto options = ReplyOptionsOf(message, reply->length);
  std::vector<uint8_t> siaddr(4);
  std::memcpy(siaddr.data(), &message.siaddr, 4);
  if (options.at(54) != siaddr || options.at(7) != siaddr) return "siaddr differs";
  return FormatAddress(message.siaddr).text;
}

TEST(ServerAddress, IsTheArrivalInterfacesAddressAsItIsNow) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  StoreSandbox sandbox;
  sandbox.WriteIni("[DHCP]\n");
  // Each step: the interface a discover arrives by ("?": not known), the
  // command run before it (then a new look round), the server it is told.
  struct Step {
    const char* command;
    const char* via;
    const char* server;
  };
  const Step steps[] = {
      {nullptr, "d0", "none"},        // up, but no address yet
      {nullptr, "lo", "none"},        // a loopback address names no server
      {nullptr, "d1", "10.9.7.1"},    // off the pool's subnet: its own address
      {nullptr, "?", "10.9.7.1"},     // the host's first address
      {"ip addr add 10.9.9.1/24 dev d0 && ip addr add 10.9.8.1/24 dev d0", "d0", "10.9.8.1"},
      {nullptr, "d1", "10.9.7.1"},
      {nullptr, "?", "10.9.8.1"},     // the host's address on the client's subnet
      {"ip addr del 10.9.8.1/24 dev d0", "d0", "10.9.9.1"},
  };
  const std::vector<int64_t> told = RunInChild([&] {
    std::vector<int64_t> held;
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip link add d0 type veth peer name d1 && "
                    "ip link set d0 up && ip link set d1 up && "
                    "ip addr add 10.9.7.1/24 dev d1") != 0)
      return held;
    RecordingWindow window;
    ServiceState state;
    CopyText(state.settings.IniPath, sizeof state.settings.IniPath, sandbox.iniPath().c_str());
    state.settings.record.poolStart = ParseAddress("10.9.8.100");
    state.settings.record.poolSize = 50;
    state.settings.record.mask = ParseAddress("255.255.255.0");
    if (!CreateLeaseTable(state.leases, 50)) return held;
    uint8_t client = 0;
    for (const Step& step : steps) {
      if (step.command != nullptr && std::system(step.command) != 0) return held;
      BeginLookRound();
      held.push_back(OfferedServer(state, window, step.via, ++client) == step.server);
    }
    const std::string line =
        "Request on interface d0 not answered: this host has no address there to name as "
        "the server";
    held.push_back(std::count(window.lines.begin(), window.lines.end(), line) == 1);
    return held;
  });
  ASSERT_EQ(told.size(), std::size(steps) + 1) << "the child could not make its namespace";
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(told[i], 1) << "step " << i << ": by " << steps[i].via << ", expected "
                          << steps[i].server;
  EXPECT_EQ(told.back(), 1) << "the request not answered is logged, naming its interface";
}

}  // namespace
