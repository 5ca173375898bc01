// Linux side of the seam: BSD sockets, with IP_PKTINFO to tell and to choose
// the interface of a datagram.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace {

int Descriptor(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in Ipv4Address(uint32_t address, uint16_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = address;
  return result;
}

bool SetIntOption(SocketHandle socket, int level, int name, int value) {
  return setsockopt(Descriptor(socket), level, name, &value, sizeof value) == 0;
}

// Room for the one control message either direction carries.
union PacketInfoControl {
  char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
  cmsghdr alignment;
};

// A message over one buffer, with an address and room for the packet info;
// the room is zeroed.
msghdr MessageOver(sockaddr_in* address, iovec* data, PacketInfoControl* control) {
  std::memset(control, 0, sizeof *control);
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_name = address;
  message.msg_namelen = sizeof *address;
  message.msg_iov = data;
  message.msg_iovlen = 1;
  message.msg_control = control->bytes;
  message.msg_controllen = sizeof control->bytes;
  return message;
}

// The arrival interface and the destination, from the packet info; 0 for
// both when the message carries none.
void ReadArrival(msghdr* message, PacketOrigin* origin) {
  origin->interfaceIndex = 0;
  origin->destination = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(message); header != nullptr;
       header = CMSG_NXTHDR(message, header)) {
    if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
      continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(header), sizeof info);
    origin->interfaceIndex = info.ipi_ifindex;
    origin->destination = info.ipi_addr.s_addr;
    return;
  }
}

bool LookUpServicePort(const char* name, uint16_t* port) {
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(name, "udp", &entry, scratch, sizeof scratch, &found) !=
          0 ||
      found == nullptr)
    return false;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

}  // namespace

const int kErrorAccessDenied = EPERM;
const int kErrorConnReset = ECONNREFUSED;
const int kErrorMessageTooLong = EMSGSIZE;

bool SocketsStart() { return true; }
void SocketsStop() {}

int LastSocketError() { return errno; }
void SetLastSocketError(int code) { errno = code; }

SocketHandle UdpSocketOpen() {
  const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return descriptor < 0 ? kInvalidSocket : descriptor;
}

bool SocketEnableBroadcast(SocketHandle socket) {
  return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1);
}

bool SocketEnablePacketInfo(SocketHandle socket) {
  return SetIntOption(socket, IPPROTO_IP, IP_PKTINFO, 1);
}

bool SocketSetReceiveBuffer(SocketHandle socket, int bytes) {
  return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SocketBind(SocketHandle socket, uint32_t address, uint16_t port) {
  const sockaddr_in local = Ipv4Address(address, port);
  return bind(Descriptor(socket), reinterpret_cast<const sockaddr*>(&local),
              sizeof local) == 0;
}

int SocketReceive(SocketHandle socket, void* buffer, int size,
                  PacketOrigin* origin) {
  sockaddr_in source;
  iovec data = {buffer, static_cast<size_t>(size)};
  PacketInfoControl control;
  msghdr message = MessageOver(&source, &data, &control);
  const ssize_t length = recvmsg(Descriptor(socket), &message, 0);
  if (length < 0) return -1;
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    errno = EMSGSIZE;
    return -1;
  }
  // A shut-down socket wakes its blocked receiver with an empty result and
  // no sender, unlike an empty datagram, which has one.
  if (length == 0 && message.msg_namelen == 0) {
    errno = EBADF;
    return -1;
  }
  if (origin != nullptr) {
    origin->address = source.sin_addr.s_addr;
    origin->port = ntohs(source.sin_port);
    ReadArrival(&message, origin);
  }
  return static_cast<int>(length);
}

// MSG_WAITFORONE blocks for the first datagram only and takes the rest
// without waiting: one system call for all that are queued.
namespace {

int ReceiveBatch(SocketHandle socket, ReceivedDatagram* slots, int count, int flags) {
  const int size = std::min(count, kMostBatched);
  sockaddr_in sources[kMostBatched];
  iovec buffers[kMostBatched];
  PacketInfoControl controls[kMostBatched];
  mmsghdr messages[kMostBatched];
  // The kernel reads each header only when a datagram fills it, so the
  // headers are set, not cleared: most of a batch's room stays unused.
  for (int i = 0; i < size; ++i) {
    buffers[i] = {slots[i].buffer, static_cast<size_t>(std::max(slots[i].size, 0))};
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &sources[i];
    header.msg_namelen = sizeof sources[i];
    header.msg_iov = &buffers[i];
    header.msg_iovlen = 1;
    header.msg_control = controls[i].bytes;
    header.msg_controllen = sizeof controls[i].bytes;
    header.msg_flags = 0;
    messages[i].msg_len = 0;
  }
  const int received = recvmmsg(Descriptor(socket), messages, static_cast<unsigned>(size),
                                flags, nullptr);
  if (received < 0) return (flags & MSG_DONTWAIT) != 0 && errno == EAGAIN ? 0 : -1;
  int filled = 0;
  for (; filled < received; ++filled) {
    msghdr& message = messages[filled].msg_hdr;
    // The empty result of a shut-down socket ends the batch (as in
    // SocketReceive).
    if (messages[filled].msg_len == 0 && message.msg_namelen == 0) break;
    ReceivedDatagram& slot = slots[filled];
    slot.tooLong = (message.msg_flags & MSG_TRUNC) != 0;
    slot.length = slot.tooLong ? 0 : static_cast<int>(messages[filled].msg_len);
    slot.origin.address = sources[filled].sin_addr.s_addr;
    slot.origin.port = ntohs(sources[filled].sin_port);
    ReadArrival(&message, &slot.origin);
  }
  if (filled == 0) {
    errno = EBADF;
    return -1;
  }
  return filled;
}

}  // namespace

int SocketReceiveBatch(SocketHandle socket, ReceivedDatagram* slots, int count) {
  return ReceiveBatch(socket, slots, count, MSG_WAITFORONE);
}

int SocketReceiveQueued(SocketHandle socket, ReceivedDatagram* slots, int count) {
  return ReceiveBatch(socket, slots, count, MSG_DONTWAIT);
}

namespace {

// The interface is named in the datagram's own control message because a
// broadcast to 255.255.255.255 otherwise follows the routing table, which
// on a host with several links (or none routed by default) picks the wrong
// link or none. The source address is left to the kernel (spec_dst 0).
void NameInterface(msghdr* message, int interfaceIndex) {
  cmsghdr* header = CMSG_FIRSTHDR(message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info;
  std::memset(&info, 0, sizeof info);
  info.ipi_ifindex = interfaceIndex;
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
}

// A message for one datagram to send, over the caller's address, buffer
// and control room.
msghdr SendMessageOver(sockaddr_in* target, iovec* payload, PacketInfoControl* control,
                       const PacketOrigin* via) {
  msghdr message = MessageOver(target, payload, control);
  if (via == nullptr || via->interfaceIndex == 0) {
    message.msg_control = nullptr;
    message.msg_controllen = 0;
  } else {
    NameInterface(&message, via->interfaceIndex);
  }
  return message;
}

}  // namespace

int SocketSendTo(SocketHandle socket, const void* data, int length,
                 uint32_t address, uint16_t port, const PacketOrigin* via) {
  sockaddr_in target = Ipv4Address(address, port);
  iovec payload = {const_cast<void*>(data), static_cast<size_t>(length)};
  PacketInfoControl control;
  msghdr message = SendMessageOver(&target, &payload, &control, via);
  return static_cast<int>(sendmsg(Descriptor(socket), &message, 0));
}

// sendmmsg stops at the first datagram that fails and reports how many
// went before it; the next call then fails with that one's error, and the
// rest follow in the call after.
void SocketSendBatch(SocketHandle socket, OutgoingDatagram* datagrams, int count) {
  for (int first = 0; first < count;) {
    const int size = std::min(count - first, kMostBatched);
    sockaddr_in targets[kMostBatched];
    iovec payloads[kMostBatched];
    PacketInfoControl controls[kMostBatched];
    mmsghdr messages[kMostBatched];
    for (int i = 0; i < size; ++i) {
      const OutgoingDatagram& datagram = datagrams[first + i];
      targets[i] = Ipv4Address(datagram.address, datagram.port);
      payloads[i] = {const_cast<void*>(datagram.data),
                     static_cast<size_t>(std::max(datagram.length, 0))};
      messages[i].msg_hdr =
          SendMessageOver(&targets[i], &payloads[i], &controls[i], datagram.via);
      messages[i].msg_len = 0;
    }
    const int sent = sendmmsg(Descriptor(socket), messages, static_cast<unsigned>(size), 0);
    if (sent <= 0) {  // the first of this call failed, with errno
      datagrams[first].sent = -1;
      datagrams[first].error = errno;
      ++first;
      continue;
    }
    for (int i = 0; i < sent; ++i) {
      datagrams[first + i].sent = static_cast<int>(messages[i].msg_len);
      datagrams[first + i].error = 0;
    }
    first += sent;
  }
}

int SocketWaitReadable(SocketHandle socket, uint32_t milliseconds) {
  pollfd entry = {Descriptor(socket), POLLIN, 0};
  const int timeout = milliseconds > INT_MAX ? INT_MAX
                                             : static_cast<int>(milliseconds);
  const int ready = poll(&entry, 1, timeout);
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

// close alone leaves a receive blocked in another thread waiting; the
// shutdown wakes it first.
void SocketClose(SocketHandle socket) {
  if (socket == kInvalidSocket) return;
  shutdown(Descriptor(socket), SHUT_RDWR);
  close(Descriptor(socket));
}

void SocketStopReceiving(SocketHandle socket) {
  if (socket != kInvalidSocket) shutdown(Descriptor(socket), SHUT_RDWR);
}

SocketHandle RawIcmpSocketOpen() {
  const int descriptor = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (descriptor >= 0) return descriptor;
  if (errno == EPERM || errno == EACCES) errno = kErrorAccessDenied;
  return kInvalidSocket;
}

bool SocketSetTtl(SocketHandle socket, int ttl) {
  return SetIntOption(socket, IPPROTO_IP, IP_TTL, ttl);
}

uint16_t ServicePort(const char* name, uint16_t defaultPort) {
  uint16_t port = defaultPort;
  LookUpServicePort(name, &port);
  return port;
}

std::string ServicesFilePath() { return "/etc/services"; }
