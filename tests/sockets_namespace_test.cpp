// The UDP side of the seam on a server with two links, where the reply
// sender sends a reply, and the kept service ports, each in surroundings the
// test makes for itself.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/text.h"
#include "platform/sockets.h"
#include "service/host_facts.h"
#include "service/reply_sender.h"
#include "service/service_loop.h"
#include "tests/namespace_support.h"
#include "tests/recording_window.h"

namespace {

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
// With all bits set, the value is the same in host and network byte order, so it needs no
// conversion.
const uint32_t kBroadcast = 0xFFFFFFFFu;

// One case of the broadcast test. The request comes in by arrivalLink, and seenOn is the link on
// which the reply must then turn up.
struct Path {
  const char* name;
  int arrivalLink;   // 1 or 2
  int defaultRoute;  // the server's default route is by this link; 0: none
  bool replyVia;     // the reply names the arrival interface
  int seenOn;        // the link the broadcast reply leaves by; 0: it cannot leave
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages;
// without it, it would dump the raw bytes of the struct.
void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

// A server namespace with link 1 (10.77.1.1) to client 1 (10.77.1.2) and
// link 2 (10.77.2.1) to client 2 (10.77.2.2).
class TwoLinkServerTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  void TearDown() override {
    for (SocketHandle socket : open_) SocketClose(socket);
  }

  ::testing::AssertionResult Build(int defaultRoute) {
    ::testing::AssertionResult made = namespaces_.AddLinkedClients(&server_, clients_, 2);
    if (made && defaultRoute != 0)
      made = Ip("-n " + server_ + " route add default via 10.77." +
                std::to_string(defaultRoute) + ".2");
    return made;
  }

  // A socket bound to the wildcard address inside a namespace.
  SocketHandle Open(const std::string& name, uint16_t port) {
    // A Linux socket stays in the network namespace it was created in, so the guard is needed only
    // while the socket is opened; the tests use it from outside.
    InsideNamespace inside(name);
    if (!inside.entered()) return kInvalidSocket;
    const SocketHandle socket = UdpSocketOpen();
    if (socket == kInvalidSocket) return socket;
    // Held before the options and the bind are tried, so that TearDown also closes a socket for
    // which one of them fails.
    open_.push_back(socket);
    const bool ready = SocketEnableBroadcast(socket) &&
                       SocketEnablePacketInfo(socket) &&
                       SocketBind(socket, 0, port);
    return ready ? socket : kInvalidSocket;
  }

  // Interface indexes belong to a namespace, so the name, "s1" or "s2", has to be looked up from
  // inside the server's.
  int ServerInterface(int link) {
    InsideNamespace inside(server_);
    return static_cast<int>(if_nametoindex(("s" + std::to_string(link)).c_str()));
  }

  TestNamespaces namespaces_;
  std::string server_;
  // Indexed by link number, 1 or 2; element 0 is not used.
  std::string clients_[3];
  std::vector<SocketHandle> open_;
};

// Turns a failed receive into a text no datagram here carries, so that a plain comparison reports
// it.
std::string Receive(SocketHandle socket, PacketOrigin* origin) {
  char buffer[256];
  const int length = SocketReceive(socket, buffer, sizeof buffer, origin);
  return length < 0 ? "<failed>" : std::string(buffer, length);
}

TEST_P(TwoLinkServerTest, BroadcastReplyLeavesByTheLinkItIsSentVia) {
  const Path& path = GetParam();
  ASSERT_TRUE(Build(path.defaultRoute));
  const SocketHandle server = Open(server_, kServerPort);
  // Element 0 is a filler, so that path.arrivalLink and path.seenOn can be used as indexes as they
  // are.
  const SocketHandle clients[3] = {kInvalidSocket, Open(clients_[1], kClientPort),
                                   Open(clients_[2], kClientPort)};
  ASSERT_NE(server, kInvalidSocket);
  ASSERT_NE(clients[1], kInvalidSocket);
  ASSERT_NE(clients[2], kInvalidSocket);

  const int in = path.arrivalLink;
  const std::string serverAddress = "10.77." + std::to_string(in) + ".1";
  ASSERT_EQ(SocketSendTo(clients[in], "request", 7, ParseAddress(serverAddress.c_str()),
                         kServerPort, nullptr),
            7);
  ASSERT_EQ(SocketWaitReadable(server, 5000), 1);
  PacketOrigin origin = {0, 0, 0, 0};
  ASSERT_EQ(Receive(server, &origin), "request");
  const std::string clientAddress = "10.77." + std::to_string(in) + ".2";
  EXPECT_EQ(FormatAddress(origin.address).text, clientAddress);
  EXPECT_EQ(origin.port, kClientPort);
  EXPECT_EQ(origin.interfaceIndex, ServerInterface(in));

  // With &origin the send names the interface the request came in by; with nullptr the routing
  // table alone chooses the link.
  const int sent = SocketSendTo(server, "reply", 5, kBroadcast, kClientPort,
                                path.replyVia ? &origin : nullptr);
  // This case has to end here: with seenOn 0, the index of the other link below would be 3 - 0 =
  // 3, past the end of clients.
  if (path.seenOn == 0) {
    EXPECT_EQ(sent, -1) << "no route for the broadcast";
    return;
  }
  ASSERT_EQ(sent, 5);
  // The two links add up to 3, so seenOn 2 gives 1 and seenOn 1 gives 2.
  const int other = 3 - path.seenOn;
  ASSERT_EQ(SocketWaitReadable(clients[path.seenOn], 5000), 1)
      << "nothing on link " << path.seenOn;
  PacketOrigin from = {0, 0, 0, 0};
  EXPECT_EQ(Receive(clients[path.seenOn], &from), "reply");
  const std::string replyAddress = "10.77." + std::to_string(path.seenOn) + ".1";
  EXPECT_EQ(FormatAddress(from.address).text, replyAddress)
      << "the source is the address of the link it left by";
  EXPECT_EQ(from.port, kServerPort);
  // Both clients got the reply on the same system, so a copy on the other
  // link would be there by now.
  EXPECT_EQ(SocketWaitReadable(clients[other], 300), 0)
      << "the reply also left by link " << other;
}

// The second and fourth cases differ only in replyVia: a request by link 2 with the default route
// by link 1 is answered on link 2 when the interface is named, on link 1 when it is not. The first
// and last make the same pair without a default route, where the unnamed reply cannot be sent.
INSTANTIATE_TEST_SUITE_P(
    Paths, TwoLinkServerTest,
    ::testing::Values(
        Path{"ArrivalLinkWithoutDefaultRoute", 2, 0, true, 2},
        Path{"ArrivalLinkAgainstTheDefaultRoute", 2, 1, true, 2},
        Path{"OtherArrivalLinkAgainstTheDefaultRoute", 1, 2, true, 1},
        Path{"NoViaFollowsTheDefaultRoute", 2, 1, false, 1},
        Path{"NoViaNorDefaultRouteCannotLeave", 2, 0, false, 0}),
    [](const ::testing::TestParamInfo<Path>& info) {
      // The name becomes part of the test's name, so it must be unique in the list and hold only
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

// One case of the addressing test; both addresses are dotted text, and destination is compared
// with what the client reads from the IP header.
struct Addressing {
  const char* name;
  const char* origin;       // where the request came from
  const char* destination;  // where its reply must go, on port 68
};

void PrintTo(const Addressing& addressing, std::ostream* out) {
  *out << addressing.name;
}

// The server's own socket (192.0.2.1, port 67) on a link to a client
// (192.0.2.2) that listens on port 68 and tells to which address each
// datagram was sent.
class ReplyAddressingTest : public ::testing::TestWithParam<Addressing> {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  void TearDown() override {
    // Build can stop before either socket is open, so both may still be invalid here.
    for (SocketHandle socket : {server_, client_})
      if (socket != kInvalidSocket) SocketClose(socket);
  }

  ::testing::AssertionResult Build() {
    ::testing::AssertionResult made = namespaces_.Add(&serverName_);
    // Every later step runs only while made holds, so the result returned is that of the first
    // step that failed.
    if (made) made = namespaces_.Add(&clientName_);
    // The first command creates both ends of the link at once and puts c1 straight into the
    // client's namespace, so the commands after it can address each end in its own.
    const std::string commands[] = {
        "-n " + serverName_ + " link add s1 type veth peer name c1 netns " + clientName_,
        "-n " + serverName_ + " addr add 192.0.2.1/24 dev s1",
        "-n " + clientName_ + " addr add 192.0.2.2/24 dev c1",
        "-n " + serverName_ + " link set s1 up",
        "-n " + clientName_ + " link set c1 up",
    };
    for (const std::string& command : commands)
      if (made) made = Ip(command);
    if (!made) return made;
    {
      // The block ends the guard's life before the client's namespace is entered below.
      InsideNamespace inside(serverName_);
      if (!inside.entered()) return ::testing::AssertionFailure() << "no server namespace";
      // The socket comes from the service's own set-up code, which reports to window_; the number
      // of alerts there is told at the end of Build if it fails.
      server_ = CreateBootpSocket(window_, "bootps", 67);
      serverInterface_ = static_cast<int>(if_nametoindex("s1"));
    }
    {
      InsideNamespace inside(clientName_);
      if (!inside.entered()) return ::testing::AssertionFailure() << "no client namespace";
      client_ = UdpSocketOpen();
      if (client_ == kInvalidSocket || !SocketEnablePacketInfo(client_) ||
          !SocketBind(client_, 0, kClientPort))
        return ::testing::AssertionFailure() << "no client socket";
    }
    if (server_ == kInvalidSocket)
      return ::testing::AssertionFailure() << window_.alerts.size() << " alerts";
    return ::testing::AssertionSuccess();
  }

  // One datagram on the client's socket, the destination its IP header
  // named and the port it came from.
  std::string ReceiveOnClient(std::string* destination, uint16_t* sourcePort) {
    char data[1500];
    sockaddr_in source = {};
    iovec payload = {data, sizeof data};
    // The cmsghdr member is there for its alignment only: the CMSG macros treat the bytes as
    // headers, and a bare char array need not be aligned for that.
    union {
      char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
      cmsghdr alignment;
    } control = {};
    msghdr message = {};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    const ssize_t length = recvmsg(static_cast<int>(client_), &message, 0);
    // Both outputs are left as the caller set them when the receive fails.
    if (length < 0) return "<failed>";
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      *destination = FormatAddress(info.ipi_addr.s_addr).text;
    }
    *sourcePort = ntohs(source.sin_port);
    return std::string(data, static_cast<size_t>(length));
  }

  TestNamespaces namespaces_;
  std::string serverName_, clientName_;
  RecordingWindow window_;
  SocketHandle server_ = kInvalidSocket;
  SocketHandle client_ = kInvalidSocket;
  int serverInterface_ = 0;
};

TEST_P(ReplyAddressingTest, ReplyGoesToTheClientPortOfItsDestination) {
  const Addressing& addressing = GetParam();
  ASSERT_TRUE(Build());
  ServiceState state;
  ServiceContext context;
  context.socket = server_;
  context.ReportTo(window_);
  context.state = &state;
  // A request from the client comes first, which also tells that the link
  // is up; then its source is put in the case's place.
  ASSERT_EQ(SocketSendTo(client_, "request", 7, ParseAddress("192.0.2.1"), kServerPort,
                         nullptr),
            7);
  ASSERT_EQ(SocketWaitReadable(server_, 5000), 1) << "no request reached the server";
  char request[16];
  PacketOrigin origin = {0, 0, 0, 0};
  ASSERT_EQ(SocketReceive(server_, request, sizeof request, &origin), 7);
  EXPECT_EQ(FormatAddress(origin.address).text, std::string("192.0.2.2"));
  EXPECT_EQ(origin.interfaceIndex, serverInterface_);
  origin.address = ParseAddress(addressing.origin);

  DhcpMessage reply;
  std::memset(&reply, 0x5A, sizeof reply);
  reply.op = 2;
  const int32_t length = 300;
  SendReply(&context, reply, length, origin);
  EXPECT_TRUE(window_.lines.empty()) << window_.lines[0];

  ASSERT_EQ(SocketWaitReadable(client_, 5000), 1) << "no reply reached the client";
  std::string destination = "<none>";
  uint16_t sourcePort = 0;
  EXPECT_EQ(ReceiveOnClient(&destination, &sourcePort),
            std::string(reinterpret_cast<const char*>(&reply), length));
  EXPECT_EQ(destination, addressing.destination);
  EXPECT_EQ(sourcePort, kServerPort);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, ReplyAddressingTest,
    ::testing::Values(Addressing{"ClientWithoutAddress", "0.0.0.0", "255.255.255.255"},
                      Addressing{"AllOnes", "255.255.255.255", "255.255.255.255"},
                      Addressing{"Loopback", "127.0.0.1", "255.255.255.255"},
                      Addressing{"OtherLoopback", "127.200.3.4", "255.255.255.255"},
                      Addressing{"ClientAddress", "192.0.2.2", "192.0.2.2"}),
    [](const ::testing::TestParamInfo<Addressing>& info) {
      return std::string(info.param.name);
    });

class ServicesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = RootUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Rewrites the file in place. That matters because a bind mount holds on to the file itself: a new
// file renamed over the path would not show at /etc/services.
bool WriteFile(const std::string& path, const std::string& text,
               time_t modified) {
  {
    // The stream is closed by the end of this block, before the times are set; a write flushed
    // later would set the modification time anew.
    std::ofstream file(path, std::ios::trunc);
    file << text;
    if (!file) return false;
  }
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// In a mount namespace of its own, the child puts a file of the test's in
// place of /etc/services and changes it step by step.
TEST_F(ServicesFileTest, PortsAreKeptUntilTheFileChanges) {
  struct Step {
    const char* what;
    const char* services;
    time_t modified;
    uint16_t expected;
  };
  // The first two texts have equal length and time, so size and time alone could not tell them
  // apart. The fourth keeps the time of the third but is one character longer, and in the last the
  // name is missing, which leaves the default 9.
  const Step steps[] = {
      {"first look-up", "pelmora-test 4242/udp\n", 1000000, 4242},
      {"same size and time: the change is heard", "pelmora-test 4343/udp\n", 1000000, 4343},
      {"newer file", "pelmora-test 4444/udp\n", 2000000, 4444},
      {"other size, same time", "pelmora-test 12345/udp\n", 2000000, 12345},
      {"service gone", "other 1/udp\n", 3000000, 9},
  };
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X's.
  char path[] = "/tmp/pelmora-services-XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  const std::vector<int64_t> ports = RunInChild([&] {
    std::vector<int64_t> seen;
    HostFacts host;
    // The order matters: first a mount namespace of its own, then all mounts made private, as a
    // shared root would pass the bind mount on to the host, and only then the mount over
    // /etc/services. A failure returns an empty list, which the parent's size check reports.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path, "/etc/services", nullptr, MS_BIND, nullptr) != 0)
      return seen;
    for (const Step& step : steps) {
      // Stopping early leaves fewer than five ports, which the parent also sees by the size.
      if (!WriteFile(path, step.services, step.modified)) break;
      BeginLookRound();  // as the next batch of requests does
      // host is declared outside the loop, so what was kept in one step is still there to be
      // wrongly reused in the next.
      seen.push_back(KeptServicePort(host, "pelmora-test", 9));
    }
    return seen;
  });
  // Removed before the checks, because a failed ASSERT leaves the test at once.
  std::remove(path);
  ASSERT_EQ(ports.size(), std::size(steps)) << "the child could not set up";
  for (size_t i = 0; i < ports.size(); ++i)
    EXPECT_EQ(ports[i], steps[i].expected) << steps[i].what;
}

}  // namespace
