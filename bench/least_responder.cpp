// The least DHCP server that a load generator counts as one: it answers a
// discover with an offer and a request with an ack, keeps no table and logs
// nothing.  One thread, one blocking receive and one send per request, so
// a benchmark run against it measures the network path and the load
// generators, the ceiling for a server whose own work cost nothing.
//
//   least_responder SERVER POOL-START POOL-SIZE MASK ROUTER LEASE-SECONDS DNS DOMAIN
//
// Its replies carry the options Pelmora's carry, in the same order (type,
// server, mask, router, DNS, log and NetBIOS server, lease, renewal and
// rebinding times, domain name): every generator parses every broadcast
// reply on the bridge, so a reply with fewer options would be cheaper for
// the load, and the ceiling would be the load's, not the path's.
//
// The address offered to a client is taken from the last three bytes of its
// hardware address, within the pool, so that a client gets the same one
// each time.  Replies go to the client port of the request's source, or to
// 255.255.255.255 out of the arrival interface when the source has no
// address yet.  Linux only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
constexpr size_t kMessageSize = 1500;
constexpr size_t kReplySize = 300;  // BOOTP's smallest message
constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};

// DHCP message types (option 53).
constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5;

// Offsets of the BOOTP fields used here.
constexpr size_t kOp = 0, kSecs = 8, kYiaddr = 16, kSiaddr = 20, kChaddr = 28,
                 kSname = 44, kCookie = 236, kOptions = 240;

struct Settings {
  in_addr_t server;     // network order, like the other addresses
  uint32_t poolStart;   // host order, to step through the pool
  uint32_t poolSize;
  in_addr_t mask;
  in_addr_t router;
  uint32_t leaseSeconds;
  in_addr_t dns;
  const char* domain;
};

bool ParseAddress(const char* text, in_addr_t* address) {
  in_addr parsed;
  if (inet_pton(AF_INET, text, &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool ParseNumber(const char* text, uint32_t* number) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value == 0 ||
      value > 0xFFFFFFFFul)
    return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

bool ParseSettings(int argc, char** argv, Settings* settings) {
  in_addr_t poolStart;
  if (argc != 9 || !ParseAddress(argv[1], &settings->server) ||
      !ParseAddress(argv[2], &poolStart) ||
      !ParseNumber(argv[3], &settings->poolSize) ||
      !ParseAddress(argv[4], &settings->mask) ||
      !ParseAddress(argv[5], &settings->router) ||
      !ParseNumber(argv[6], &settings->leaseSeconds) ||
      !ParseAddress(argv[7], &settings->dns) || std::strlen(argv[8]) > 255)
    return false;
  settings->domain = argv[8];
  settings->poolStart = ntohl(poolStart);
  return true;
}

// The message type of a well-formed client request, or 0.
uint8_t RequestType(const uint8_t* message, size_t length) {
  if (length < kOptions || message[kOp] != 1 ||
      std::memcmp(message + kCookie, kMagicCookie, sizeof kMagicCookie) != 0)
    return 0;
  size_t at = kOptions;
  while (at < length) {
    const uint8_t code = message[at];
    if (code == 255) break;
    if (code == 0) {
      ++at;
      continue;
    }
    if (at + 2 > length || at + 2 + message[at + 1] > length) break;
    if (code == 53 && message[at + 1] == 1) return message[at + 2];
    at += 2 + message[at + 1];
  }
  return 0;
}

uint8_t* PutOption(uint8_t* at, uint8_t code, const void* value, uint8_t size) {
  at[0] = code;
  at[1] = size;
  std::memcpy(at + 2, value, size);
  return at + 2 + size;
}

// Turns the request in `message` into its reply in place and returns the
// reply's length.  op, xid, flags, ciaddr, giaddr and chaddr stay as sent.
size_t MakeReply(uint8_t* message, uint8_t type, const Settings& settings) {
  const uint8_t* chaddr = message + kChaddr;
  const uint32_t index =
      ((uint32_t{chaddr[3]} << 16) | (uint32_t{chaddr[4]} << 8) | chaddr[5]) %
      settings.poolSize;
  const in_addr_t yiaddr = htonl(settings.poolStart + index);
  const uint32_t lease = htonl(settings.leaseSeconds);
  const uint32_t renewal = htonl(settings.leaseSeconds / 2);
  const uint32_t rebinding = htonl(settings.leaseSeconds / 8 * 7);
  message[kOp] = 2;
  std::memset(message + kSecs, 0, 2);
  std::memcpy(message + kYiaddr, &yiaddr, 4);
  std::memset(message + kSiaddr, 0, 4);
  std::memset(message + kSname, 0, kCookie - kSname);
  uint8_t* at = message + kOptions;
  at = PutOption(at, 53, &type, 1);
  at = PutOption(at, 54, &settings.server, 4);
  at = PutOption(at, 1, &settings.mask, 4);
  at = PutOption(at, 3, &settings.router, 4);
  at = PutOption(at, 6, &settings.dns, 4);
  at = PutOption(at, 7, &settings.dns, 4);
  at = PutOption(at, 44, &settings.dns, 4);
  at = PutOption(at, 51, &lease, 4);
  at = PutOption(at, 58, &renewal, 4);
  at = PutOption(at, 59, &rebinding, 4);
  const size_t domain = std::strlen(settings.domain);
  if (domain > 0) at = PutOption(at, 15, settings.domain, static_cast<uint8_t>(domain));
  *at++ = 255;
  const size_t used = static_cast<size_t>(at - message);
  if (used < kReplySize) std::memset(at, 0, kReplySize - used);
  return used < kReplySize ? kReplySize : used;
}

int OpenSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kServerPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One datagram and where it came from, with the interface it arrived on
// (0 when the kernel did not say).
struct Received {
  ssize_t length;
  sockaddr_in source;
  int interfaceIndex;
};

union PacketInfoSpace {
  cmsghdr header;
  char space[CMSG_SPACE(sizeof(in_pktinfo))];
};

Received Receive(int fd, uint8_t* buffer) {
  Received received{};
  iovec data = {buffer, kMessageSize};
  PacketInfoSpace control;
  msghdr header{};
  header.msg_name = &received.source;
  header.msg_namelen = sizeof received.source;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = &control;
  header.msg_controllen = sizeof control;
  received.length = recvmsg(fd, &header, 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
       c = CMSG_NXTHDR(&header, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      received.interfaceIndex =
          reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
  return received;
}

// A broadcast reply names its interface, since 255.255.255.255 has no
// route of its own in a namespace without a default route.
void SendReply(int fd, const uint8_t* reply, size_t length,
               const Received& request) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kClientPort);
  const bool broadcast = request.source.sin_addr.s_addr == htonl(INADDR_ANY);
  target.sin_addr.s_addr =
      broadcast ? htonl(INADDR_BROADCAST) : request.source.sin_addr.s_addr;
  iovec data = {const_cast<uint8_t*>(reply), length};
  PacketInfoSpace control;
  msghdr header{};
  header.msg_name = &target;
  header.msg_namelen = sizeof target;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  if (broadcast && request.interfaceIndex != 0) {
    std::memset(&control, 0, sizeof control);
    header.msg_control = &control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = request.interfaceIndex;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  sendmsg(fd, &header, 0);  // a lost reply is the client's to retry
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseSettings(argc, argv, &settings)) {
    std::fprintf(stderr,
                 "usage: %s SERVER POOL-START POOL-SIZE MASK ROUTER "
                 "LEASE-SECONDS DNS DOMAIN\n",
                 argc > 0 ? argv[0] : "least_responder");
    return 2;
  }
  const int fd = OpenSocket();
  if (fd < 0) {
    std::perror("least_responder: port 67");
    return 1;
  }
  std::printf("answering on port %u\n", kServerPort);
  std::fflush(stdout);
  static uint8_t buffer[kMessageSize];
  for (;;) {
    const Received request = Receive(fd, buffer);
    if (request.length < 0) {
      if (errno == EINTR) continue;
      std::perror("least_responder: receive");
      return 1;
    }
    const uint8_t type = RequestType(buffer, static_cast<size_t>(request.length));
    if (type != kDiscover && type != kRequest) continue;
    const size_t length =
        MakeReply(buffer, type == kDiscover ? kOffer : kAck, settings);
    SendReply(fd, buffer, length, request);
  }
}
