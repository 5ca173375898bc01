// The neighbour table's lookup against the kernel's own table, in
// namespaces of the test's own: entries the kernel resolves itself for an
// echo sent, and entries set by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/neighbour_table.h"
#include "tests/namespace_support.h"

namespace {

uint32_t Address(const char* text) {
  in_addr address = {};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

std::string HardwareText(const NeighbourEntry& entry) {
  std::string text;
  char part[4];
  for (int i = 0; i < entry.hardwareLength; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", entry.hardware[i]);
    text += part;
  }
  return text;
}

uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Sends one echo request to ip from a raw socket, which it hands back open
// so that the caller can look for a reply; -1 when it cannot.
int SendEcho(uint32_t ip) {
  const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (raw < 0) return -1;
  uint8_t echo[8] = {ICMP_ECHO, 0, 0, 0, 0x4E, 0x54, 0, 1};
  const uint16_t sum = Checksum(echo, sizeof echo);
  echo[2] = static_cast<uint8_t>(sum >> 8);
  echo[3] = static_cast<uint8_t>(sum);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  if (sendto(raw, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(sizeof echo)) {
    close(raw);
    return -1;
  }
  return raw;
}

// Whether an echo reply from ip reaches raw within waitMs.
bool EchoReplied(int raw, uint32_t ip, uint32_t waitMs) {
  timeval wait = {0, static_cast<suseconds_t>(waitMs * 1000)};
  setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t datagram[1500];
  sockaddr_in from = {};
  socklen_t fromSize = sizeof from;
  ssize_t length;
  while ((length = recvfrom(raw, datagram, sizeof datagram, 0,
                            reinterpret_cast<sockaddr*>(&from), &fromSize)) > 0) {
    const size_t header = (datagram[0] & 0x0F) * 4u;
    if (from.sin_addr.s_addr == ip && static_cast<size_t>(length) > header &&
        datagram[header] == ICMP_ECHOREPLY)
      return true;
    fromSize = sizeof from;
  }
  return false;
}

// The lookup's answer once the kernel has had up to waitMs to settle.
NeighbourEntry LookUpWhenResolved(uint32_t ip, uint32_t waitMs) {
  const uint32_t started = TickCount();
  NeighbourEntry entry = LookUpNeighbour(ip);
  while (!entry.resolved && TickCount() - started < waitMs) {
    SleepMs(10);
    entry = LookUpNeighbour(ip);
  }
  return entry;
}

// What `ip neigh` shows of the entry for address on s1 inside space.
std::string KernelState(const std::string& space, const std::string& address) {
  std::string text;
  FILE* pipe = popen(("ip -n " + space + " neigh show " + address + " dev s1").c_str(), "r");
  if (pipe == nullptr) return text;
  char chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  return text;
}

// The server's namespace (where the lookups run) on 10.77.1.1/24, with a
// peer on 10.77.1.2 that drops every echo request and answers ARP.
class NeighbourTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(namespaces_.AddLinkedClients(&server_, peers_, 1));
    ASSERT_TRUE(SetNetSysctl(peers_[1], "ipv4/icmp_echo_ignore_all", "1"));
    // Resolutions that go unanswered fail after 0.2 s, not 3 s.
    ASSERT_TRUE(SetNetSysctl(server_, "ipv4/neigh/s1/retrans_time_ms", "100"));
    ASSERT_TRUE(SetNetSysctl(server_, "ipv4/neigh/s1/mcast_solicit", "2"));
  }
  TestNamespaces namespaces_;
  std::string server_;
  std::string peers_[2];
};

TEST_F(NeighbourTableTest, APeerThatDropsEchoIsResolvedByTheEchoSentToIt) {
  ASSERT_TRUE(Ip("-n " + server_ + " neigh del 10.77.1.2 dev s1"));
  InsideNamespace inside(server_);
  ASSERT_TRUE(inside.entered());
  const uint32_t peer = Address("10.77.1.2");
  EXPECT_FALSE(LookUpNeighbour(peer).resolved) << "before any echo";
  const int raw = SendEcho(peer);
  ASSERT_GE(raw, 0);
  EXPECT_FALSE(EchoReplied(raw, peer, 300)) << "the peer answers echo";
  close(raw);
  const NeighbourEntry entry = LookUpWhenResolved(peer, 1000);
  EXPECT_TRUE(entry.resolved) << KernelState(server_, "10.77.1.2");
  EXPECT_EQ(HardwareText(entry), "02:77:01:00:00:02");
}

TEST_F(NeighbourTableTest, AnAddressNoHostHoldsIsNotResolvedWhileOrAfterItIsAsked) {
  InsideNamespace inside(server_);
  ASSERT_TRUE(inside.entered());
  const uint32_t nobody = Address("10.77.1.9");
  const int raw = SendEcho(nobody);
  ASSERT_GE(raw, 0);
  close(raw);
  ASSERT_NE(KernelState(server_, "10.77.1.9").find("INCOMPLETE"), std::string::npos)
      << KernelState(server_, "10.77.1.9");
  EXPECT_FALSE(LookUpNeighbour(nobody).resolved) << "incomplete";
  const uint32_t started = TickCount();
  while (KernelState(server_, "10.77.1.9").find("FAILED") == std::string::npos &&
         TickCount() - started < 3000)
    SleepMs(20);
  ASSERT_NE(KernelState(server_, "10.77.1.9").find("FAILED"), std::string::npos)
      << KernelState(server_, "10.77.1.9");
  const NeighbourEntry entry = LookUpNeighbour(nobody);
  EXPECT_FALSE(entry.resolved) << "failed";
  EXPECT_EQ(entry.hardwareLength, 0);
  // The peer's entry beside it is still found.
  EXPECT_TRUE(LookUpNeighbour(Address("10.77.1.2")).resolved);
}

TEST_F(NeighbourTableTest, EntriesSetByHandAreResolvedByTheirState) {
  const struct {
    const char* address;
    const char* state;
    bool resolved;
  } cases[] = {
      {"10.77.1.2", nullptr, true},  // the permanent entry the link was made with
      {"10.77.1.30", "permanent", true},
      {"10.77.1.31", "stale", true},
      {"10.77.1.32", "reachable", true},
      {"10.77.1.33", "noarp", false},
  };
  for (const auto& c : cases) {
    if (c.state == nullptr) continue;
    ASSERT_TRUE(Ip("-n " + server_ + " neigh replace " + c.address + " lladdr 02:aa:00:00:00:" +
                   std::string(c.address + 8) + " dev s1 nud " + c.state));
  }
  InsideNamespace inside(server_);
  ASSERT_TRUE(inside.entered());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const NeighbourEntry entry = LookUpNeighbour(Address(c.address));
    EXPECT_EQ(entry.resolved, c.resolved) << KernelState(server_, c.address);
    const std::string hardware = c.state == nullptr
                                     ? "02:77:01:00:00:02"
                                     : "02:aa:00:00:00:" + std::string(c.address + 8);
    EXPECT_EQ(HardwareText(entry), c.resolved ? hardware : "");
  }
}

// A table larger than one datagram of the kernel's dump is read to its end.
TEST_F(NeighbourTableTest, EveryEntryOfALargeTableIsFound) {
  const int count = 1500;
  const std::string batch = testing::TempDir() + "neighbours.batch";
  FILE* file = std::fopen(batch.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < count; ++i)
    std::fprintf(file, "neigh replace 10.77.%d.%d lladdr 02:bb:00:00:%02x:%02x dev s1 nud permanent\n",
                 100 + i / 250, 1 + i % 250, i >> 8, i & 0xFF);
  std::fclose(file);
  ASSERT_TRUE(Ip("-n " + server_ + " route add 10.77.100.0/22 dev s1"));
  ASSERT_TRUE(Ip("-n " + server_ + " -batch " + batch));
  unlink(batch.c_str());
  InsideNamespace inside(server_);
  ASSERT_TRUE(inside.entered());
  int found = 0;
  for (int i = 0; i < count; ++i) {
    char address[20];
    std::snprintf(address, sizeof address, "10.77.%d.%d", 100 + i / 250, 1 + i % 250);
    const NeighbourEntry entry = LookUpNeighbour(Address(address));
    char hardware[20];
    std::snprintf(hardware, sizeof hardware, "02:bb:00:00:%02x:%02x", i >> 8, i & 0xFF);
    if (entry.resolved && HardwareText(entry) == hardware) ++found;
  }
  EXPECT_EQ(found, count);
}

}  // namespace
