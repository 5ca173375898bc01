// Linux side of the TFTP server's sockets: poll (with a sleep and without),
// getsockname and the interface's MTU by ioctl.
#include "platform/transfer_sockets.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

std::vector<pollfd> PolledFor(const SocketHandle* sockets, int count) {
  std::vector<pollfd> polled(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) polled[i] = {static_cast<int>(sockets[i]), POLLIN, 0};
  return polled;
}

int TellReadable(int ready, const std::vector<pollfd>& polled, bool* readable) {
  // A signal that interrupts the poll counts as nothing ready, and readable then keeps whatever
  // the caller had in it.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  // Any event counts, POLLERR and POLLHUP included, so that the caller's next receive meets a
  // socket's error. After a timeout every flag is false.
  for (size_t i = 0; i < polled.size(); ++i) readable[i] = polled[i].revents != 0;
  return ready;
}

}  // namespace

int SocketsWaitReadable(const SocketHandle* sockets, int count, uint32_t milliseconds,
                        bool* readable) {
  std::vector<pollfd> polled = PolledFor(sockets, count);
  // Poll takes a negative limit as no limit. A wait of 3000000000 ms does not fit its int, so it
  // too becomes -1.
  const int limit = milliseconds == kWaitForever || milliseconds > INT32_MAX
                        ? -1
                        : static_cast<int>(milliseconds);
  return TellReadable(poll(polled.data(), static_cast<nfds_t>(count), limit), polled, readable);
}

int SocketsSpinReadable(const SocketHandle* sockets, int count, uint32_t microseconds,
                        bool* readable) {
  // One array serves every round, as poll rewrites each revents. With 0 microseconds the sockets
  // are still polled once.
  std::vector<pollfd> polled = PolledFor(sockets, count);
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  int ready;
  // Each empty poll yields the processor to any thread that waits for it,
  // so that the spin costs only what nothing else wants.
  while ((ready = poll(polled.data(), static_cast<nfds_t>(count), 0)) == 0 &&
         std::chrono::steady_clock::now() < until)
    sched_yield();
  // A failed poll ends the loop before the clock or the yield runs, so errno is still the poll's.
  return TellReadable(ready, polled, readable);
}

// The port in host order; 0 on failure or while the socket is unbound.
uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return ntohs(local.sin_port);
}

int InterfaceMtu(int interfaceIndex) {
  ifreq request;
  std::memset(&request, 0, sizeof request);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (interfaceIndex <= 0 || if_indextoname(static_cast<unsigned>(interfaceIndex),
                                            request.ifr_name) == nullptr)
    return 0;
  // The ioctl needs some socket to reach the network stack; this one is never bound and sends
  // nothing.
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  const int result = ioctl(probe, SIOCGIFMTU, &request);
  close(probe);
  return result == 0 ? request.ifr_mtu : 0;
}
