// Windows side of the TFTP server's sockets: WSAPoll (select takes at
// most 64 sockets), getsockname and the interface row's MTU.
#include "platform/transfer_sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

// Returns the number of ready sockets, 0 when the time runs out, or -1 on failure, which leaves
// readable untouched.
int SocketsWaitReadable(const SocketHandle* sockets, int count, uint32_t milliseconds,
                        bool* readable) {
  std::vector<WSAPOLLFD> polled(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    polled[i].fd = static_cast<SOCKET>(sockets[i]);
    polled[i].events = POLLRDNORM;
    polled[i].revents = 0;
  }
  // WSAPoll takes a signed limit and waits without end on a negative one, so values above
  // INT32_MAX also become -1.
  const INT limit = milliseconds == kWaitForever || milliseconds > INT32_MAX
                        ? -1
                        : static_cast<INT>(milliseconds);
  const int ready = WSAPoll(polled.data(), static_cast<ULONG>(count), limit);
  if (ready == SOCKET_ERROR) return -1;
  // Errors and hang-ups set revents unasked, so a socket with one counts as readable even without
  // data.
  for (int i = 0; i < count; ++i) readable[i] = polled[i].revents != 0;
  return ready;
}

// A limit of 0 makes this one look that returns at once, whatever time is passed.
int SocketsSpinReadable(const SocketHandle* sockets, int count, uint32_t, bool* readable) {
  return SocketsWaitReadable(sockets, count, 0, readable);
}

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in local;
  int length = sizeof local;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return ntohs(local.sin_port);
}

int InterfaceMtu(int interfaceIndex) {
  if (interfaceIndex <= 0) return 0;
  // GetIfEntry2 searches by InterfaceIndex only when InterfaceLuid is zero, hence the cleared row.
  MIB_IF_ROW2 row = {};
  row.InterfaceIndex = static_cast<NET_IFINDEX>(interfaceIndex);
  if (GetIfEntry2(&row) != NO_ERROR) return 0;
  return static_cast<int>(row.Mtu);
}
