// Linux side of the local pipe: a unix-domain stream socket, every call
// non-blocking, poll for the wait and an eventfd for the waker.
#include "platform/local_pipe.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"

const char kServicePipeName[] = "\\\\.\\pipe\\pelmora";

struct LocalPipeListener {
  int socket;
  std::string path;
};
struct LocalPipe {
  int socket;
};
struct LocalPipeWaker {
  int event;
};

namespace {

// How long a client tries again while the listener's backlog is full, and
// how often.
constexpr uint32_t kBusyWaitMs = 2000;
constexpr uint32_t kBusyRetryMs = 10;

bool AddressOf(const char* path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address->sun_path) {
    *error = "the path is too long for a socket";
    return false;
  }
  std::memcpy(address->sun_path, path, std::strlen(path));
  return true;
}

int StreamSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// True when a process listens at the path now: its file is then not ours
// to take over.
bool SomeoneListens(const sockaddr_un& address) {
  const int probe = StreamSocket();
  if (probe < 0) return false;
  // A listener whose backlog is full refuses with EAGAIN: it is there.
  const bool listens =
      connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN;
  close(probe);
  return listens;
}

}  // namespace

LocalPipeListener* LocalPipeListen(const char* name, std::string* error) {
  sockaddr_un address;
  if (!AddressOf(name, &address, error)) return nullptr;
  const int listener = StreamSocket();
  if (listener < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // The file takes the socket's own mode at the bind, so it is never open
  // to others, not even for a moment.
  fchmod(listener, 0600);
  int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (bound != 0 && errno == EADDRINUSE) {
    if (SomeoneListens(address)) {
      *error = "another program listens there";
      close(listener);
      return nullptr;
    }
    unlink(name);
    bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || listen(listener, 16) != 0) {
    *error = errno == EADDRINUSE ? "another program listens there" : std::strerror(errno);
    close(listener);
    return nullptr;
  }
  return new LocalPipeListener{listener, name};
}

LocalPipe* LocalPipeAccept(LocalPipeListener* listener) {
  const int client = accept4(listener->socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return client < 0 ? nullptr : new LocalPipe{client};
}

void LocalPipeListenerClose(LocalPipeListener* listener) {
  if (listener == nullptr) return;
  close(listener->socket);
  unlink(listener->path.c_str());
  delete listener;
}

std::string LocalPipeAccess(LocalPipeListener* listener) {
  struct stat file;
  if (stat(listener->path.c_str(), &file) != 0) return std::strerror(errno);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
  return mode;
}

LocalPipe* LocalPipeConnect(const char* name, std::string* error) {
  sockaddr_un address;
  if (!AddressOf(name, &address, error)) return nullptr;
  // A unix socket's connect does not wait even so: it is made at once, or
  // refused with EAGAIN while the listener's backlog is full of clients
  // that came at once, which is tried again until the listener has taken
  // some, a bounded time.
  const uint32_t began = TickCount();
  for (;;) {
    const int client = StreamSocket();
    if (client >= 0 &&
        connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return new LocalPipe{client};
    const int failure = errno;
    if (client >= 0) close(client);
    if (client < 0 || failure != EAGAIN || TickCount() - began >= kBusyWaitMs) {
      *error = std::strerror(failure);
      return nullptr;
    }
    SleepMs(kBusyRetryMs);
  }
}

// The listener's credentials, kept by the system from its listen.
uint32_t LocalPipeServerProcess(LocalPipe* pipe) {
  ucred peer = {};
  socklen_t size = sizeof peer;
  if (getsockopt(pipe->socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
  return static_cast<uint32_t>(peer.pid);
}

int LocalPipeRead(LocalPipe* pipe, void* buffer, int size) {
  const ssize_t got = recv(pipe->socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

int LocalPipeWrite(LocalPipe* pipe, const void* data, int size) {
  const ssize_t sent =
      send(pipe->socket, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool LocalPipeFlushed(LocalPipe*) { return true; }

void LocalPipeClose(LocalPipe* pipe) {
  if (pipe == nullptr) return;
  close(pipe->socket);
  delete pipe;
}

LocalPipeWaker* LocalPipeWakerOpen() {
  const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return event < 0 ? nullptr : new LocalPipeWaker{event};
}

void LocalPipeWakerClose(LocalPipeWaker* waker) {
  if (waker == nullptr) return;
  close(waker->event);
  delete waker;
}

void LocalPipeWake(LocalPipeWaker* waker) {
  const uint64_t one = 1;
  if (write(waker->event, &one, sizeof one) < 0) {
    // The counter is full: a wake is pending already.
  }
}

void LocalPipeWait(LocalPipeWaker* waker, LocalPipeListener* listener,
                   LocalPipe* const* pipes, const bool* writes, int count,
                   uint32_t milliseconds) {
  std::vector<pollfd> polled;
  polled.push_back({waker->event, POLLIN, 0});
  if (listener != nullptr) polled.push_back({listener->socket, POLLIN, 0});
  for (int i = 0; i < count; ++i)
    polled.push_back({pipes[i]->socket, static_cast<short>(POLLIN | (writes[i] ? POLLOUT : 0)),
                      0});
  poll(polled.data(), polled.size(), milliseconds > INT32_MAX ? -1 : static_cast<int>(milliseconds));
  if (polled[0].revents != 0) {
    uint64_t wakes;
    if (read(waker->event, &wakes, sizeof wakes) < 0) {
      // Another wait took the wake first.
    }
  }
}
