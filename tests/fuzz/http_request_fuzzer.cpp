// Feeds any bytes to the HTTP server as what one client sends on its
// connection (a socket pair, closed after the bytes): the HTTP library
// parses each request, the connection judges its name against a real
// folder and answers it. Every answer must begin with a status line, and
// no byte of the secret beside the folder may ever leave; any violation
// aborts.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log_sink.h"
#include "http/http_connection.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "http_request_fuzzer: %s\n", what);
  std::abort();
}

const char kSecret[] = "SECRET-BESIDE-THE-ROOT";

// base/secret.txt beside base/root, which holds a few small files.
std::string MakeFolder() {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("pelmora-http-fuzz-" + std::to_string(getpid()));
  fs::create_directories(base / "root" / "sub");
  std::ofstream(base / "secret.txt") << kSecret;
  std::ofstream(base / "root" / "boot.efi") << "0123456789";
  std::ofstream(base / "root" / "sub" / "inner.bin") << "inner";
  std::ofstream(base / "root" / "empty");
  fs::create_symlink("../secret.txt", base / "root" / "out");
  return (base / "root").string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = MakeFolder();
  static NullLogSink log;
  static const std::atomic<bool> stopping{false};
  int pair[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "no socket pair");
  const int room = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
    Require(n > 0, "the request does not fit the socket pair");
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[0], SHUT_WR);
  HttpConnection(pair[1], root, log, stopping).Serve();  // closes pair[1]
  std::string answers;
  char buffer[65536];
  for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, 0)) > 0;)
    answers.append(buffer, static_cast<size_t>(n));
  close(pair[0]);
  Require(answers.empty() || answers.compare(0, 9, "HTTP/1.1 ") == 0,
          "an answer that begins with no status line");
  Require(answers.find(kSecret) == std::string::npos, "the secret beside the root left");
  return 0;
}
