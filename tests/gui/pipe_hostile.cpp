// A client of the service's pipe \\.\pipe\pelmora for the Wine suite
// gui.service_pipe (test_service_pipe.py): each mode plays one row of the
// table of hostile clients, or the good window, over the real pipe, and
// prints what it met (a line each, flushed at once):
//
//   pipe_hostile garbage       bytes without the magic
//   pipe_hostile oversized     a hello, then a bye's header that claims 1 GiB
//   pipe_hostile half          a hello, then half a message and silence
//       each then reads until the service closes the pipe: "closed after
//       MS ms" (exit code 0), or "still open after MS ms" (1)
//   pipe_hostile never-reads SECONDS
//       a hello, "holding", then reads nothing for SECONDS while the lines
//       flow, and then whether the service has closed the pipe
//   pipe_hostile many COUNT
//       COUNT clients that open the pipe at once, each a thread of its own,
//       each saying hello: "served S refused R failed F", then a line for
//       each that failed; exit code 0 when none failed
//   pipe_hostile good SECONDS
//       a window, as the dialog is one: its hello, the service's, the last
//       lines and the lease list, asked again after each news; "first list
//       after L lines" once it comes, "second N lines L lists M rows R"
//       each second, then "acknowledged IP" for
//       each acknowledged lease of the last list, or "gone: WHY" if the
//       service dropped it; exit code 0 when it was not
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operator_pipe/pipe_client.h"
#include "operator_pipe/pipe_framing.h"
#include "platform/clock.h"
#include "platform/local_pipe.h"

namespace {

// Past the service's bound for silence (5 s), so that only a service that
// does not drop the client runs out of it.
constexpr uint32_t kDropWithinMs = 15000;
// How long a client that stops reading gives the service to have closed
// its pipe before it says it is open.
constexpr uint32_t kClosedWithinMs = 2000;

void Say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
}

// A raw client: bytes as it chooses, not a window's.
struct Raw {
  LocalPipe* pipe = nullptr;
  LocalPipeWaker* waker = LocalPipeWakerOpen();
  std::string error;
  std::string received;

  Raw() { pipe = LocalPipeConnect(kServicePipeName, &error); }
  ~Raw() {
    LocalPipeClose(pipe);
    LocalPipeWakerClose(waker);
  }
  bool Connected() {
    if (pipe == nullptr) Say("no connection: %s\n", error.c_str());
    return pipe != nullptr;
  }
  // Writes every byte, waiting while the pipe is full; false when it broke.
  bool Send(const std::string& bytes) {
    const bool writes = true;
    for (size_t sent = 0; sent < bytes.size();) {
      const int taken =
          LocalPipeWrite(pipe, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (taken < 0) return false;
      sent += static_cast<size_t>(taken);
      if (taken == 0) LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    }
    while (!LocalPipeFlushed(pipe)) LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    return true;
  }
  // Reads until the service closes the pipe (true), until at least
  // `enough` bytes came, or for milliseconds at most.
  bool Read(uint32_t milliseconds, size_t enough = SIZE_MAX) {
    const uint32_t began = TickCount();
    const bool writes = false;
    char buffer[4096];
    while (received.size() < enough && TickCount() - began < milliseconds) {
      const int got = LocalPipeRead(pipe, buffer, sizeof buffer);
      if (got < 0) return true;
      if (got > 0) received.append(buffer, static_cast<size_t>(got));
      else LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    }
    return false;
  }
};

int SendsThenIsDropped(const std::string& bytes) {
  Raw client;
  if (!client.Connected()) return 1;
  const uint32_t began = TickCount();
  // A pipe that broke under the write was closed on it too.
  const bool closed = !client.Send(bytes) || client.Read(kDropWithinMs);
  Say("%s after %u ms\n", closed ? "closed" : "still open", TickCount() - began);
  return closed ? 0 : 1;
}

int NeverReads(uint32_t seconds) {
  Raw client;
  if (!client.Connected()) return 1;
  if (!client.Send(EncodeHello(kPipeVersion))) return 1;
  Say("holding\n");
  SleepMs(seconds * 1000);
  const bool closed = client.Read(kClosedWithinMs);
  Say("%s after %u s\n", closed ? "closed" : "still open", seconds);
  return closed ? 0 : 1;
}

int Many(int count) {
  const std::string hello = EncodeHello(kPipeVersion);
  const std::string refusal = EncodeBye("8 clients are connected already");
  std::vector<std::string> met(static_cast<size_t>(count));
  std::atomic<bool> go{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      Raw client;
      std::string& what = met[static_cast<size_t>(i)];
      if (client.pipe == nullptr) {
        what = "no connection: " + client.error;
      } else if (!client.Send(hello)) {
        what = "the pipe broke at the hello";
      } else {
        client.Read(kDropWithinMs, hello.size());
        if (client.received.compare(0, hello.size(), hello) == 0) {
          what = "served";
        } else {
          client.Read(kDropWithinMs);
          what = client.received == refusal ? "refused" : "met " + std::to_string(
                                                             client.received.size()) + " bytes";
        }
      }
      // The served ones stay until every client has its answer.
      ++answered;
      while (answered < count) SleepMs(10);
    });
  go = true;
  for (std::thread& client : clients) client.join();
  int served = 0, refused = 0;
  for (const std::string& what : met) {
    served += what == "served";
    refused += what == "refused";
  }
  Say("served %d refused %d failed %d\n", served, refused, count - served - refused);
  for (const std::string& what : met)
    if (what != "served" && what != "refused") Say("failed: %s\n", what.c_str());
  return served + refused == count ? 0 : 1;
}

int Good(uint32_t seconds) {
  std::mutex lock;
  size_t lines = 0, lists = 0;
  std::vector<PipeLeaseRow> rows;  // of the last list
  std::string gone;
  PipeClient window;
  PipeClientEvents events;
  events.message = [&](const PipeMessage& message) {
    if (message.type == PipeType::kLeasesChanged) window.AskForLeases();
    std::lock_guard<std::mutex> hold(lock);
    if (message.type == PipeType::kLogLine) ++lines;
    if (message.type == PipeType::kLeaseList) {
      if (++lists == 1) Say("first list after %zu lines\n", lines);
      rows = message.rows;
    }
  };
  events.gone = [&](const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    gone = why.empty() ? "?" : why;
  };
  std::string error;
  if (!window.Open(kServicePipeName, events, &error)) {
    Say("no connection: %s\n", error.c_str());
    return 1;
  }
  for (uint32_t second = 1; second <= seconds; ++second) {
    SleepMs(1000);
    std::lock_guard<std::mutex> hold(lock);
    Say("second %u lines %zu lists %zu rows %zu\n", second, lines, lists, rows.size());
    if (!gone.empty()) break;
  }
  window.Close();
  std::lock_guard<std::mutex> hold(lock);
  if (!gone.empty()) {
    Say("gone: %s\n", gone.c_str());
    return 1;
  }
  for (const PipeLeaseRow& row : rows)
    if (row.cells[3][0] != '\0') Say("acknowledged %s\n", row.cells[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int number = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "garbage") return SendsThenIsDropped("GET / HTTP/1.1\r\nHost: pelmora\r\n\r\n");
  if (mode == "oversized")
    return SendsThenIsDropped(EncodeHello(kPipeVersion) +
                              std::string("PM\x02\x00\x00\x00\x00\x40", 8));  // a bye of 1 GiB
  if (mode == "half")
    return SendsThenIsDropped(EncodeHello(kPipeVersion) + EncodeLeaseListAsk().substr(0, 5));
  if (mode == "never-reads" && number > 0) return NeverReads(static_cast<uint32_t>(number));
  if (mode == "many" && number > 0) return Many(number);
  if (mode == "good" && number > 0) return Good(static_cast<uint32_t>(number));
  std::fprintf(stderr,
               "usage: pipe_hostile garbage|oversized|half | never-reads SECONDS | many COUNT | "
               "good SECONDS\n");
  return 2;
}
