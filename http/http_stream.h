// One HTTP connection's socket as the HTTP library reads and writes it,
// with the bounds that keep one client from holding the server: a
// request's line and headers must come whole within kHttpRequestSeconds
// and kHttpLongestRequest bytes, a write that the client takes nothing of
// for kHttpWriteSeconds fails, and every wait ends within 100 ms of a stop.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// The longest request line and headers taken, together.
constexpr size_t kHttpLongestRequest = 16384;
// How long a request's line and headers may take to come, from the moment
// the server waits for it (the connection's start, or the end of the
// answer before it).
constexpr int kHttpRequestSeconds = 10;
// How long a write may wait for a client that takes nothing.
constexpr int kHttpWriteSeconds = 30;

// Ends the sending side of a socket: the client reads what was sent, then
// the end, while what it still sends can be read.
void ShutdownSend(socket_t socket);

class HttpStream : public httplib::Stream {
 public:
  HttpStream(socket_t socket, const std::atomic<bool>& stopping);

  // A new request's head is awaited from now on.
  void BeginRequest();
  // The head has been read whole: what follows is not counted against it.
  void EndHead() { inHead_ = false; }

  bool TimedOut() const { return timedOut_; }
  bool TooLong() const { return tooLong_; }
  // Whether any byte of the request awaited since BeginRequest came.
  bool Received() const { return headBytes_ > 0; }
  // Whether anything of an answer was written since BeginRequest.
  bool Wrote() const { return wrote_; }
  // The client's address and port, as the log names it.
  const std::string& Peer() const { return peer_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  using Clock = std::chrono::steady_clock;
  // Waits in slices of at most 100 ms until the socket is ready, the
  // deadline passes or the server stops.
  bool WaitUntil(bool forWrite, Clock::time_point deadline) const;

  socket_t socket_;
  const std::atomic<bool>& stopping_;
  std::string peer_;
  char buffer_[4096];
  size_t used_ = 0;
  size_t filled_ = 0;
  Clock::time_point headDeadline_;
  size_t headBytes_ = 0;
  bool inHead_ = true;
  bool timedOut_ = false;
  bool tooLong_ = false;
  bool wrote_ = false;
};
