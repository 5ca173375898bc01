/*
 * A listening thread takes connections and gives each its own thread, or a 503 when all places are
 * taken. Between waits of at most 100 ms it also joins the threads that have ended and closes
 * refused sockets whose time is up. The lists running_ and closing_ have no lock: the listening
 * thread alone changes them until Stop has joined it. The calls go Open, Start, Stop, and Stop
 * also runs from the destructor.
 */
#include "http/http_server.h"

#include <httplib.h>

#include <chrono>

#include "base/event_log.h"
#include "base/text.h"
#include "http/http_connection.h"
#include "http/http_stream.h"
#include "platform/clock.h"

namespace {

constexpr int kListenBacklog = 128;
constexpr int kMostRefusedOpen = 256;
constexpr auto kRefusedLinger = std::chrono::seconds(2);
constexpr time_t kListenSliceMicros = 100000;

// The port may be bound again while an earlier run's connections linger,
// but never by two servers at once.
void ListenerOptions(socket_t socket) {
  int yes = 1;
#ifdef _WIN32
  // On Windows SO_REUSEADDR would let a second socket bind a port in use, so the exclusive option
  // is set there instead.
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
#endif
}

socket_t Handle(intptr_t socket) { return static_cast<socket_t>(socket); }
constexpr intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);

std::string PeerOf(socket_t socket) {
  std::string ip;
  int port = 0;
  httplib::detail::get_remote_ip_and_port(socket, ip, port);
  return ip + ":" + std::to_string(port);
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Open(uint32_t address, uint16_t port) {
  // The callback both binds and listens, so a socket that comes back can be accepted from at once.
  listener_ = static_cast<intptr_t>(httplib::detail::create_socket(
      FormatAddress(address).text, std::string(), port, AF_INET, AI_PASSIVE, false,
      ListenerOptions, [](socket_t socket, struct addrinfo& info) {
        return ::bind(socket, info.ai_addr, static_cast<socklen_t>(info.ai_addrlen)) == 0 &&
               ::listen(socket, kListenBacklog) == 0;
      }));
  return listener_ != kNoSocket;
}

uint16_t HttpServer::Port() const {
  std::string ip;
  int port = 0;
  // The socket itself is asked, because after Open with port 0 only the system knows the number.
  httplib::detail::get_local_ip_and_port(Handle(listener_), ip, port);
  return static_cast<uint16_t>(port);
}

bool HttpServer::Start(const HttpServerConfig& config) {
  // Stored before the thread starts, since the listening and connection threads read config_
  // without a lock.
  config_ = config;
  try {
    thread_ = std::thread(&HttpServer::Run, this);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The order matters: the flag ends every loop, and joining the listening thread first means that
// no connection is added while running_ is walked. A second call finds nothing left to join or
// close.
void HttpServer::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (Running& connection : running_) connection.thread.join();
  running_.clear();
  CloseRefused(true);
  if (listener_ != kNoSocket) httplib::detail::close_socket(Handle(listener_));
  listener_ = kNoSocket;
}

void HttpServer::Run() {
  while (!stopping_) {
    const ssize_t ready = httplib::detail::select_read(Handle(listener_), 0, kListenSliceMicros);
    JoinEnded();
    CloseRefused(false);
    if (ready < 0) SleepMs(100);  // a failing wait must not spin
    if (ready <= 0 || stopping_) continue;
    const socket_t client = accept(Handle(listener_), nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      SleepMs(10);  // out of descriptors: what waits stays queued
      continue;
    }
    // JoinEnded has just run, so threads found ended in this pass no longer take up a place.
    if (static_cast<int>(running_.size()) >= kHttpMostConnections)
      RefuseBusy(static_cast<intptr_t>(client));
    else
      Take(static_cast<intptr_t>(client));
  }
}

// The list entry is made before its thread because the thread writes to it; a std::list never
// moves its entries, so the captured reference holds while others come and go.
void HttpServer::Take(intptr_t client) {
  running_.emplace_back();
  Running& slot = running_.back();
  try {
    slot.thread = std::thread([this, client, &slot] {
      HttpConnection(Handle(client), config_.root, *config_.log, stopping_).Serve();
      // Set last, after the connection object is destroyed, so that the join in JoinEnded has next
      // to nothing to wait for.
      slot.done = true;
    });
  } catch (const std::exception&) {
    // An entry without a thread must not stay: it would never be done, and Stop would fail joining
    // it.
    running_.pop_back();
    RefuseBusy(client);
  }
}

void HttpServer::RefuseBusy(intptr_t socket) {
  const socket_t client = Handle(socket);
  static const char kBusy[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
      "Connection: close\r\n\r\n";
  httplib::detail::send_socket(client, kBusy, sizeof kBusy - 1, 0);
  LogMessage(5, *config_.log, "HTTP connection from %s refused with 503: busy, %d connections at once",
             PeerOf(client).c_str(), kHttpMostConnections);
  // With 256 refused sockets already lingering, the next is closed at once, which bounds the
  // descriptors they hold.
  if (static_cast<int>(closing_.size()) >= kMostRefusedOpen) {
    httplib::detail::close_socket(client);
    return;
  }
  ShutdownSend(client);
  closing_.push_back({socket, std::chrono::steady_clock::now() + kRefusedLinger});
}

void HttpServer::JoinEnded() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = running_.erase(it);
  }
}

// A refused socket closed with the client's request unread would reset
// the connection, and the client might never read the 503: what it sends
// is read and dropped until it closes its end.
void HttpServer::CloseRefused(bool all) {
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < closing_.size();) {
    Closing& refused = closing_[i];
    bool ended = all || now >= refused.until;
    char drop[4096];
    // The zero timeout never blocks, and 8 reads of 4096 bytes drop at most 32768 bytes per socket
    // in a pass, so a client that keeps sending cannot hold up the listening thread.
    for (int read = 0; !ended && read < 8 && httplib::detail::select_read(Handle(refused.socket), 0, 0) > 0;
         ++read)
      ended = httplib::detail::read_socket(Handle(refused.socket), drop, sizeof drop, 0) <= 0;
    if (!ended) {
      ++i;
      continue;
    }
    httplib::detail::close_socket(Handle(refused.socket));
    // The last entry fills the gap and i stays, so the moved one is looked at next; the order of
    // closing_ carries no meaning.
    closing_[i] = closing_.back();
    closing_.pop_back();
  }
}
