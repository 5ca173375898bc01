/*
 * Every read from the socket and every write first goes through WaitUntil, which gives up at a
 * deadline or a stop. Reads fill a 4096-byte buffer and are handed out from it, counted against
 * the head's limit while inHead_ is set. BeginRequest resets the deadline, the count and the flags
 * for each request.
 */
#include "http/http_stream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(100);

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client gone is an error, not a signal
#else
constexpr int kSendFlags = 0;
#endif

}  // namespace

void ShutdownSend(socket_t socket) {
#ifdef _WIN32
  shutdown(socket, SD_SEND);
#else
  shutdown(socket, SHUT_WR);
#endif
}

HttpStream::HttpStream(socket_t socket, const std::atomic<bool>& stopping)
    : socket_(socket), stopping_(stopping) {
  std::string ip;
  int port = 0;
  httplib::detail::get_remote_ip_and_port(socket_, ip, port);
  // Kept as text from the start, so the log can name the client even after it has gone.
  peer_ = ip + ":" + std::to_string(port);
  BeginRequest();
}

// The buffer is left alone: bytes already read past the last request may be the start of the next
// one.
void HttpStream::BeginRequest() {
  headDeadline_ = Clock::now() + std::chrono::seconds(kHttpRequestSeconds);
  headBytes_ = 0;
  inHead_ = true;
  timedOut_ = tooLong_ = wrote_ = false;
}

// False means a stop, a passed deadline or a failed wait alike. A deadline 250 ms away is waited
// for in slices of 100, 100 and 50 ms, with stopping_ checked before each.
bool HttpStream::WaitUntil(bool forWrite, Clock::time_point deadline) const {
  for (;;) {
    if (stopping_) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto slice = std::min<Clock::duration>(deadline - now, kWaitSlice);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(slice).count();
    const ssize_t ready = forWrite ? httplib::detail::select_write(socket_, 0, micros)
                                   : httplib::detail::select_read(socket_, 0, micros);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
}

bool HttpStream::is_readable() const { return WaitUntil(false, headDeadline_); }

bool HttpStream::is_writable() const {
  // Each call gets the full time anew, so a slow client that keeps taking bytes is not cut off.
  return WaitUntil(true, Clock::now() + std::chrono::seconds(kHttpWriteSeconds));
}

ssize_t HttpStream::read(char* ptr, size_t size) {
  if (used_ == filled_) {
    if (!WaitUntil(false, headDeadline_)) {
      // Tells a deadline that passed from a stop or a failed wait, which also end WaitUntil.
      timedOut_ = !stopping_ && Clock::now() >= headDeadline_;
      return -1;
    }
    const ssize_t got = httplib::detail::read_socket(socket_, buffer_, sizeof buffer_, 0);
    if (got <= 0) return got < 0 ? -1 : 0;
    used_ = 0;
    filled_ = static_cast<size_t>(got);
  }
  const size_t taken = std::min(size, filled_ - used_);
  if (inHead_) {
    headBytes_ += taken;
    // With 16380 bytes counted, a read of 10 makes 16390, over 16384, and fails without handing
    // out any; further reads in this head fail too.
    if (headBytes_ > kHttpLongestRequest) {
      tooLong_ = true;
      return -1;
    }
  }
  std::memcpy(ptr, buffer_ + used_, taken);
  used_ += taken;
  return static_cast<ssize_t>(taken);
}

ssize_t HttpStream::write(const char* ptr, size_t size) {
  inHead_ = false;
  // Set before the wait, so a write that fails counts as well.
  wrote_ = true;
  if (!is_writable()) return -1;
  return httplib::detail::send_socket(socket_, ptr, size, kSendFlags);
}

void HttpStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  httplib::detail::get_remote_ip_and_port(socket_, ip, port);
}

void HttpStream::get_local_ip_and_port(std::string& ip, int& port) const {
  httplib::detail::get_local_ip_and_port(socket_, ip, port);
}
