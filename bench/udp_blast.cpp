// The most one sender pushes through a link in datagrams of one size: the
// ceiling that bench/tftp_compare sets each TFTP server's rate against.
// The sender hands the system 64 datagrams a call (sendmmsg) for a fixed
// time, never waiting for the other side; the receiver takes up to 64 a
// call (recvmmsg) and counts what arrived, between its first and its last
// datagram. Linux only.
//
//   udp_blast receive PORT     (ends once nothing came for a second)
//   udp_blast send ADDRESS PORT SIZE SECONDS
//
// The receiver prints "ready" once it listens and at its end
// "received DATAGRAMS datagrams, BYTES bytes in SECONDS s"; the sender
// "sent DATAGRAMS datagrams".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kBatch = 64;
constexpr int kLargestDatagram = 65507;
constexpr int kQuietMs = 1000;
// Room for the bursts a sender makes while the receiver is away from the
// processor (the system caps it at net.core.rmem_max).
constexpr int kReceiveBuffer = 64 << 20;

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int OpenBound(uint16_t port) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("udp_blast: socket");
    std::exit(1);
  }
  return sock;
}

int Receive(uint16_t port) {
  const int sock = OpenBound(port);
  const int room = kReceiveBuffer;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::vector<char> buffers(static_cast<size_t>(kBatch) * kLargestDatagram);
  iovec pieces[kBatch];
  mmsghdr messages[kBatch];
  std::printf("ready\n");
  std::fflush(stdout);
  uint64_t datagrams = 0, bytes = 0;
  double first = 0, last = 0;
  pollfd readable = {sock, POLLIN, 0};
  // The first datagram may be long in coming; after it, a second of quiet
  // ends the count.
  while (poll(&readable, 1, datagrams == 0 ? -1 : kQuietMs) > 0) {
    std::memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
      pieces[i] = {&buffers[static_cast<size_t>(i) * kLargestDatagram], kLargestDatagram};
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(sock, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    last = Now();
    if (datagrams == 0) first = last;
    datagrams += static_cast<uint64_t>(got);
    for (int i = 0; i < got; ++i) bytes += messages[i].msg_len;
  }
  std::printf("received %llu datagrams, %llu bytes in %.6f s\n",
              static_cast<unsigned long long>(datagrams), static_cast<unsigned long long>(bytes),
              last - first);
  return 0;
}

int Send(const char* address, uint16_t port, int size, double seconds) {
  const int sock = OpenBound(0);
  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &target.sin_addr) != 1 || size < 1 ||
      size > kLargestDatagram) {
    std::fprintf(stderr, "udp_blast: bad address or size\n");
    return 2;
  }
  std::vector<char> payload(static_cast<size_t>(size), 'x');
  iovec piece = {payload.data(), payload.size()};
  mmsghdr messages[kBatch];
  std::memset(messages, 0, sizeof messages);
  for (mmsghdr& message : messages) {
    message.msg_hdr.msg_name = &target;
    message.msg_hdr.msg_namelen = sizeof target;
    message.msg_hdr.msg_iov = &piece;
    message.msg_hdr.msg_iovlen = 1;
  }
  uint64_t sent = 0;
  const double end = Now() + seconds;
  while (Now() < end) {
    const int went = sendmmsg(sock, messages, kBatch, 0);
    if (went > 0) sent += static_cast<uint64_t>(went);
  }
  std::printf("sent %llu datagrams\n", static_cast<unsigned long long>(sent));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "receive") == 0)
    return Receive(static_cast<uint16_t>(std::atoi(argv[2])));
  if (argc == 6 && std::strcmp(argv[1], "send") == 0)
    return Send(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), std::atoi(argv[4]),
                std::atof(argv[5]));
  std::fprintf(stderr,
               "usage: udp_blast receive PORT\n"
               "       udp_blast send ADDRESS PORT SIZE SECONDS\n");
  return 2;
}
