// Linux side of the neighbour table: a dump of the kernel's IPv4 neighbours
// over rtnetlink (RTM_GETNEIGH), searched for the one address.
#include "platform/neighbour_table.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace {

// How long the kernel's dump may take in all.
constexpr uint32_t kDumpLimitMs = 1000;
// Larger than the largest datagram the kernel sends a dump in.
constexpr size_t kReceiveSize = 64 * 1024;
// Each lookup has a socket of its own, so one number tells its reply.
constexpr uint32_t kSequence = 1;

// A state in which the entry holds a hardware address learned from the host
// or set for good.
bool IsResolvedState(uint16_t state) {
  return state != NUD_NONE && (state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) == 0;
}

// Reads one RTM_NEWNEIGH message; true when it is a resolved entry for ip,
// whose hardware address it then stores.
bool ReadResolvedEntry(const nlmsghdr* message, uint32_t ip, NeighbourEntry* entry) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return false;
  const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
  if (neighbour->ndm_family != AF_INET || !IsResolvedState(neighbour->ndm_state))
    return false;
  bool forIp = false;
  NeighbourEntry found;
  int remaining = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
  for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
           reinterpret_cast<const uint8_t*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
       RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
    const size_t length = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == NDA_DST && length == sizeof ip) {
      forIp = std::memcmp(RTA_DATA(attribute), &ip, sizeof ip) == 0;
    } else if (attribute->rta_type == NDA_LLADDR && length > 0 &&
               length <= sizeof found.hardware) {
      std::memcpy(found.hardware, RTA_DATA(attribute), length);
      found.hardwareLength = static_cast<uint8_t>(length);
    }
  }
  if (!forIp || found.hardwareLength == 0) return false;
  found.resolved = true;
  *entry = found;
  return true;
}

bool SendDumpRequest(int socket) {
  struct {
    nlmsghdr header;
    ndmsg neighbour;
  } request = {};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.neighbour);
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = kSequence;
  request.neighbour.ndm_family = AF_INET;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  return sendto(socket, &request, request.header.nlmsg_len, 0,
                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(request.header.nlmsg_len);
}

// One datagram of the kernel's reply, within what is left of the limit;
// its length, or -1 when none came, it came cut short or from elsewhere.
ssize_t ReceiveReply(int socket, uint32_t started, std::vector<uint8_t>* buffer) {
  const uint32_t spent = TickCount() - started;
  if (spent >= kDumpLimitMs) return -1;
  pollfd readable = {socket, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(kDumpLimitMs - spent)) != 1) return -1;
  sockaddr_nl sender = {};
  iovec part = {buffer->data(), buffer->size()};
  msghdr reply = {};
  reply.msg_name = &sender;
  reply.msg_namelen = sizeof sender;
  reply.msg_iov = &part;
  reply.msg_iovlen = 1;
  const ssize_t length = recvmsg(socket, &reply, 0);
  if (length <= 0 || (reply.msg_flags & MSG_TRUNC) != 0 || sender.nl_pid != 0) return -1;
  return length;
}

// Whether a whole message begins at message, with remaining bytes left: the
// test of NLMSG_OK, with its lengths compared as the unsigned sizes they are.
bool WholeMessage(const nlmsghdr* message, int remaining) {
  return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
         message->nlmsg_len >= sizeof(nlmsghdr) &&
         message->nlmsg_len <= static_cast<uint32_t>(remaining);
}

// Searches the kernel's dump; false when it holds no resolved entry for ip
// or could not be read to its end.
bool SearchDump(int socket, uint32_t ip, NeighbourEntry* entry) {
  std::vector<uint8_t> buffer(kReceiveSize);
  const uint32_t started = TickCount();
  for (;;) {
    const ssize_t length = ReceiveReply(socket, started, &buffer);
    if (length < 0) return false;
    int remaining = static_cast<int>(length);
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
         WholeMessage(message, remaining); message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_seq != kSequence) continue;
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
        return false;
      if (message->nlmsg_type == RTM_NEWNEIGH && ReadResolvedEntry(message, ip, entry))
        return true;
    }
  }
}

}  // namespace

NeighbourEntry LookUpNeighbour(uint32_t ip) {
  NeighbourEntry entry;
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (socket < 0) return entry;
  if (SendDumpRequest(socket)) SearchDump(socket, ip, &entry);
  close(socket);
  return entry;
}
