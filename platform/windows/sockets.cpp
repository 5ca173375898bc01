// Windows side of the seam: Windows Sockets 2, with IP_PKTINFO through
// WSARecvMsg and WSASendMsg to tell and to choose a datagram's interface.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sockets.h"

// ws2_32 reads the Windows Sockets 2 numbering; the older header's 7 would
// set another option.
static_assert(IP_TTL == 4, "IP_TTL of Windows Sockets 2");

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

sockaddr_in Ipv4Address(uint32_t address, uint16_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = address;
  return result;
}

bool SetIntOption(SocketHandle socket, int level, int name, int value) {
  return setsockopt(Native(socket), level, name,
                    reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

const GUID kRecvMsgId = WSAID_WSARECVMSG;
const GUID kSendMsgId = WSAID_WSASENDMSG;

// WSARecvMsg and WSASendMsg are reached only through the provider's
// extension table; null when the provider has none. The look-up leaves the
// last error as it found it, for the operation that asked.
template <typename Function>
Function ExtensionFunction(SocketHandle socket, GUID id) {
  const int error = WSAGetLastError();
  Function function = nullptr;
  DWORD returned = 0;
  if (WSAIoctl(Native(socket), SIO_GET_EXTENSION_FUNCTION_POINTER, &id,
               sizeof id, &function, sizeof function, &returned, nullptr,
               nullptr) != 0)
    function = nullptr;
  WSASetLastError(error);
  return function;
}

// Every socket here comes from the one TCP/IP provider, so the table of the
// first socket that asks serves them all.
LPFN_WSARECVMSG RecvMsgFunction(SocketHandle socket) {
  static const auto function =
      ExtensionFunction<LPFN_WSARECVMSG>(socket, kRecvMsgId);
  return function;
}

LPFN_WSASENDMSG SendMsgFunction(SocketHandle socket) {
  static const auto function =
      ExtensionFunction<LPFN_WSASENDMSG>(socket, kSendMsgId);
  return function;
}

// Room for the one control message either direction carries.
union PacketInfoControl {
  char bytes[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
  WSACMSGHDR alignment;
};

// A message over one buffer, with an address and room for the packet info;
// the room is zeroed.
WSAMSG MessageOver(sockaddr_in* address, WSABUF* data, PacketInfoControl* control) {
  std::memset(control, 0, sizeof *control);
  WSAMSG message;
  std::memset(&message, 0, sizeof message);
  message.name = reinterpret_cast<sockaddr*>(address);
  message.namelen = sizeof *address;
  message.lpBuffers = data;
  message.dwBufferCount = 1;
  message.Control.buf = control->bytes;
  message.Control.len = sizeof control->bytes;
  return message;
}

// The packet info of a received message: the arrival interface and the
// destination, 0 for both when the message carries none.
IN_PKTINFO ArrivalInfo(WSAMSG* message) {
  IN_PKTINFO info;
  std::memset(&info, 0, sizeof info);
  for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(message); header != nullptr;
       header = WSA_CMSG_NXTHDR(message, header)) {
    if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
      continue;
    std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
    break;
  }
  return info;
}

void FillOrigin(PacketOrigin* origin, const sockaddr_in& source,
                const IN_PKTINFO& arrival) {
  if (origin == nullptr) return;
  origin->address = source.sin_addr.s_addr;
  origin->port = ntohs(source.sin_port);
  origin->interfaceIndex = static_cast<int>(arrival.ipi_ifindex);
  origin->destination = arrival.ipi_addr.s_addr;
}

int ReceivePlain(SocketHandle socket, void* buffer, int size,
                 PacketOrigin* origin) {
  sockaddr_in source;
  std::memset(&source, 0, sizeof source);
  int sourceLength = sizeof source;
  const int length =
      recvfrom(Native(socket), static_cast<char*>(buffer), size, 0,
               reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (length == SOCKET_ERROR) return -1;
  IN_PKTINFO unknown;
  std::memset(&unknown, 0, sizeof unknown);
  FillOrigin(origin, source, unknown);
  return length;
}

}  // namespace

const int kErrorAccessDenied = WSAEACCES;
const int kErrorConnReset = WSAECONNRESET;
const int kErrorMessageTooLong = WSAEMSGSIZE;

bool SocketsStart() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketsStop() { WSACleanup(); }

int LastSocketError() { return WSAGetLastError(); }
void SetLastSocketError(int code) { WSASetLastError(code); }

SocketHandle UdpSocketOpen() {
  const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  return socket == INVALID_SOCKET ? kInvalidSocket
                                  : static_cast<SocketHandle>(socket);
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
  return bind(Native(socket), reinterpret_cast<const sockaddr*>(&local),
              sizeof local) == 0;
}

int SocketReceive(SocketHandle socket, void* buffer, int size,
                  PacketOrigin* origin) {
  const LPFN_WSARECVMSG recvMsg = RecvMsgFunction(socket);
  if (recvMsg == nullptr) return ReceivePlain(socket, buffer, size, origin);
  sockaddr_in source;
  std::memset(&source, 0, sizeof source);
  WSABUF data = {static_cast<ULONG>(size), static_cast<char*>(buffer)};
  PacketInfoControl control;
  WSAMSG message = MessageOver(&source, &data, &control);
  DWORD length = 0;
  if (recvMsg(Native(socket), &message, &length, nullptr, nullptr) != 0)
    return -1;
  if ((message.dwFlags & MSG_TRUNC) != 0) {
    WSASetLastError(WSAEMSGSIZE);
    return -1;
  }
  FillOrigin(origin, source, ArrivalInfo(&message));
  return static_cast<int>(length);
}

int SocketSendTo(SocketHandle socket, const void* data, int length,
                 uint32_t address, uint16_t port, const PacketOrigin* via) {
  sockaddr_in target = Ipv4Address(address, port);
  const LPFN_WSASENDMSG sendMsg =
      via == nullptr || via->interfaceIndex == 0 ? nullptr
                                                 : SendMsgFunction(socket);
  if (sendMsg == nullptr) {
    const int sent =
        sendto(Native(socket), static_cast<const char*>(data), length, 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target);
    return sent == SOCKET_ERROR ? -1 : sent;
  }
  // The interface is named in the datagram's own control message so that a
  // broadcast reply leaves by the link its request came in on; the source
  // address is left to the system.
  WSABUF payload = {static_cast<ULONG>(length),
                    const_cast<char*>(static_cast<const char*>(data))};
  PacketInfoControl control;
  WSAMSG message = MessageOver(&target, &payload, &control);
  WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
  IN_PKTINFO info;
  std::memset(&info, 0, sizeof info);
  info.ipi_ifindex = static_cast<ULONG>(via->interfaceIndex);
  std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
  DWORD sent = 0;
  if (sendMsg(Native(socket), &message, 0, &sent, nullptr, nullptr) != 0)
    return -1;
  return static_cast<int>(sent);
}

// Each datagram is a call of its own here: WSARecvMsg takes one at a time.
int SocketReceiveBatch(SocketHandle socket, ReceivedDatagram* slots, int count) {
  if (count < 1) return 0;
  ReceivedDatagram& slot = slots[0];
  const int length = SocketReceive(socket, slot.buffer, slot.size, &slot.origin);
  slot.tooLong = length < 0 && WSAGetLastError() == WSAEMSGSIZE;
  if (length < 0 && !slot.tooLong) return -1;
  slot.length = length < 0 ? 0 : length;
  return 1;
}

int SocketReceiveQueued(SocketHandle, ReceivedDatagram*, int) { return 0; }

void SocketSendBatch(SocketHandle socket, OutgoingDatagram* datagrams, int count) {
  for (int i = 0; i < count; ++i) {
    OutgoingDatagram& datagram = datagrams[i];
    datagram.sent = SocketSendTo(socket, datagram.data, datagram.length,
                                 datagram.address, datagram.port, datagram.via);
    datagram.error = datagram.sent < 0 ? WSAGetLastError() : 0;
  }
}

int SocketWaitReadable(SocketHandle socket, uint32_t milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(socket), &readable);
  timeval limit = {static_cast<long>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &limit);
  return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

namespace {

// A receive blocked in another thread ends only when its socket is closed
// (shutdown leaves it waiting, under Wine too): a stopped socket is closed
// at once, and its owner's SocketClose then has nothing left to close.
std::mutex StoppedMutex;
std::vector<SOCKET> Stopped;

bool ClosedByStop(SOCKET socket) {
  std::lock_guard<std::mutex> hold(StoppedMutex);
  const auto found = std::find(Stopped.begin(), Stopped.end(), socket);
  if (found == Stopped.end()) return false;
  Stopped.erase(found);
  return true;
}

}  // namespace

void SocketClose(SocketHandle socket) {
  if (socket != kInvalidSocket && !ClosedByStop(Native(socket))) closesocket(Native(socket));
}

void SocketStopReceiving(SocketHandle socket) {
  if (socket == kInvalidSocket) return;
  {
    std::lock_guard<std::mutex> hold(StoppedMutex);
    Stopped.push_back(Native(socket));
  }
  closesocket(Native(socket));
}

SocketHandle RawIcmpSocketOpen() {
  const SOCKET socket = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  return socket == INVALID_SOCKET ? kInvalidSocket
                                  : static_cast<SocketHandle>(socket);
}

bool SocketSetTtl(SocketHandle socket, int ttl) {
  return SetIntOption(socket, IPPROTO_IP, IP_TTL, ttl);
}

uint16_t ServicePort(const char* name, uint16_t defaultPort) {
  const servent* service = getservbyname(name, "udp");
  return service == nullptr ? defaultPort : ntohs(static_cast<u_short>(service->s_port));
}

std::string ServicesFilePath() {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  std::snprintf(path + length, MAX_PATH - length, "%s", "\\drivers\\etc\\services");
  return path;
}
