// The pipe's two ends over the real local pipe (a unix-domain socket
// natively, the named pipe under Wine), and the table of hostile clients:
// each costs the service nothing but its own connection while a publisher
// keeps lines flowing and a good window keeps receiving every one.
#include "operator_pipe/pipe_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/event_log.h"
#include "base/log_file.h"
#include "operator_pipe/pipe_client.h"
#include "platform/local_pipe.h"
#include "shell/service_log_window.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A name of the test's own, so that runs side by side never meet.
std::string TestPipeName() {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(std::random_device()()) + "-" +
                          std::to_string(counter++);
#ifdef _WIN32
  return "\\\\.\\pipe\\pelmora-test-" + tag;
#else
  return (std::filesystem::temp_directory_path() / ("pelmora-pipe-" + tag)).string();
#endif
}

// Waits for a condition, as long as limit at most.
template <typename Condition>
bool WaitFor(Condition condition, int milliseconds = 3000) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

PipeLeaseRow Row(const char* ip) {
  PipeLeaseRow row = {};
  std::strncpy(row.cells[0], "12/22 13:34:29", kPipeCellBytes - 1);
  std::strncpy(row.cells[1], ip, kPipeCellBytes - 1);
  std::strncpy(row.cells[2], "02:00:00:00:00:01", kPipeCellBytes - 1);
  return row;
}

// What a window receives, kept for the test's thread.
struct Window {
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::string> alerts;
  std::vector<std::vector<PipeLeaseRow>> lists;
  int news = 0;
  std::string gone;
  PipeClient client;

  bool Open(const std::string& name) {
    PipeClientEvents events;
    events.message = [this](const PipeMessage& message) {
      std::lock_guard<std::mutex> hold(lock);
      if (message.type == PipeType::kLogLine) lines.push_back(message.text);
      if (message.type == PipeType::kAlert) alerts.push_back(message.text);
      if (message.type == PipeType::kLeaseList) lists.push_back(message.rows);
      if (message.type == PipeType::kLeasesChanged) ++news;
    };
    events.gone = [this](const std::string& why) {
      std::lock_guard<std::mutex> hold(lock);
      gone = why.empty() ? "?" : why;
    };
    std::string error;
    const bool opened = client.Open(name, events, &error);
    EXPECT_TRUE(opened) << error;
    return opened;
  }
  bool HasLine(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  size_t LineCount() {
    std::lock_guard<std::mutex> hold(lock);
    return lines.size();
  }
  std::string Gone() {
    std::lock_guard<std::mutex> hold(lock);
    return gone;
  }
};

// A client that speaks raw bytes, as a hostile one does.
struct RawClient {
  LocalPipe* pipe = nullptr;
  LocalPipeWaker* waker = LocalPipeWakerOpen();
  std::string received;

  explicit RawClient(const std::string& name) {
    std::string error;
    pipe = LocalPipeConnect(name.c_str(), &error);
    EXPECT_NE(pipe, nullptr) << error;
  }
  ~RawClient() {
    LocalPipeClose(pipe);
    LocalPipeWakerClose(waker);
  }
  // Writes every byte, waiting while the pipe is full (never long here);
  // false when the pipe broke under a write.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    const bool writes = true;
    while (pipe != nullptr && sent < bytes.size()) {
      const int taken = LocalPipeWrite(pipe, bytes.data() + sent,
                                       static_cast<int>(bytes.size() - sent));
      if (taken < 0) return false;
      sent += static_cast<size_t>(taken);
      if (taken == 0) LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    }
    // On Windows the last bytes taken are still being written.
    while (!LocalPipeFlushed(pipe)) LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    return pipe != nullptr;
  }
  // Reads until the service closes the pipe, within the limit, or until
  // `enough` bytes came; keeps what came. True when it closed.
  bool ReadUntilClosed(int milliseconds = 3000, size_t enough = SIZE_MAX) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[4096];
    const bool writes = false;
    while (received.size() < enough && Clock::now() < end) {
      const int got = LocalPipeRead(pipe, buffer, sizeof buffer);
      if (got < 0) return true;
      if (got > 0) received.append(buffer, static_cast<size_t>(got));
      else LocalPipeWait(waker, nullptr, &pipe, &writes, 1, 50);
    }
    return false;
  }
};

// Lines that flow from another thread, each publish timed.
struct Publisher {
  PipeServer& server;
  std::atomic<bool> running{true};
  std::atomic<long> published{0};
  std::atomic<long> slowestMicros{0};
  std::thread thread;

  explicit Publisher(PipeServer& to) : server(to) {
    thread = std::thread([this] {
      char line[160];
      while (running) {
        // About 100 bytes a line, as a request's lines are.
        std::snprintf(line, sizeof line,
                      "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac C6:AB:39:0C:C1:AF (%ld) %s",
                      published.load(), "..............................");
        const auto began = Clock::now();
        server.PublishLine(line);
        const long micros = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
        if (micros > slowestMicros) slowestMicros = micros;
        // About 10,000 lines a second at most: more than a service under
        // load logs, and what a window under Wine still reads.
        if (++published % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Publisher() {
    running = false;
    thread.join();
  }
};

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = TestPipeName();
    PipeServerConfig config;
    config.name = name_;
    config.outboxBytes = 64 * 1024;
    config.silenceMs = 300;
    config.leaseListMs = 50;
    config.leaseRows = [this] {
      std::lock_guard<std::mutex> hold(lock_);
      ++leaseRowCalls_;
      return rows_;
    };
    config.log = [this](uint32_t level, const char* text) {
      std::lock_guard<std::mutex> hold(lock_);
      log_.push_back(std::to_string(level) + " " + text);
    };
    std::string error;
    ASSERT_TRUE(server_.Start(config, &error)) << error;
  }
  void TearDown() override {
    server_.Stop();
    if (HasFailure()) {
      std::lock_guard<std::mutex> hold(lock_);
      for (const std::string& line : log_) std::printf("log: %s\n", line.c_str());
    }
  }

  bool Logged(const std::string& line) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return std::find(log_.begin(), log_.end(), line) != log_.end();
    });
  }
  // The server's lines that name client id.
  int LinesAbout(uint32_t id) {
    const std::string name = "Pipe client " + std::to_string(id) + " ";
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(name) != std::string::npos;
    }));
  }
  int LeaseRowCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    return leaseRowCalls_;
  }
  void SetRows(std::vector<PipeLeaseRow> rows) {
    std::lock_guard<std::mutex> hold(lock_);
    rows_ = std::move(rows);
  }

  std::string name_;
  PipeServer server_;
  std::mutex lock_;
  std::vector<std::string> log_;
  std::vector<PipeLeaseRow> rows_;
  int leaseRowCalls_ = 0;
};

std::string HeaderOnly(uint16_t type, uint32_t length) {
  std::string header = {'P', 'M', static_cast<char>(type), 0};
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>(length >> shift));
  return header;
}

TEST_F(PipeServerTest, AWindowGetsTheLastLinesThenTheNewOnesAndTheLeaseList) {
  SetRows({Row("10.77.0.101"), Row("10.77.0.100")});
  for (int i = 0; i < 300; ++i) server_.PublishLine(("early " + std::to_string(i)).c_str());
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] { return window.LineCount() >= static_cast<size_t>(kLogPaneLines); }));
  server_.PublishLine("Starting DHCP thread");
  server_.PublishAlert(kAlertError, "Can not allocate memory");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return !window.alerts.empty() && !window.lists.empty();
  }));
  std::lock_guard<std::mutex> hold(window.lock);
  ASSERT_EQ(window.lines.size(), static_cast<size_t>(kLogPaneLines) + 1);
  EXPECT_EQ(window.lines.front(), "early 99");
  EXPECT_EQ(window.lines[kLogPaneLines - 1], "early 299");
  EXPECT_EQ(window.lines.back(), "Starting DHCP thread");
  ASSERT_EQ(window.lists.size(), 1u);
  ASSERT_EQ(window.lists[0].size(), 2u);
  EXPECT_STREQ(window.lists[0][0].cells[1], "10.77.0.101");
  EXPECT_STREQ(window.lists[0][1].cells[1], "10.77.0.100");
  EXPECT_EQ(window.alerts, std::vector<std::string>{"Can not allocate memory"});
  EXPECT_EQ(window.gone, "");
}

// The outbox's bound is for what the service publishes: a lease list
// larger than it (a busy pool's) still reaches the window, and the lines
// that follow it too.
TEST_F(PipeServerTest, ALeaseListLargerThanTheOutboxBoundIsNotCountedAgainstIt) {
  constexpr size_t kRows = 2000;  // some 90 KB on the pipe, past the 64 KiB bound
  const std::vector<PipeLeaseRow> rows(kRows, Row("10.77.0.100"));
  ASSERT_GT(EncodeLeaseList(rows).size(), 64u * 1024);
  SetRows(rows);
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return !window.lists.empty() || !window.gone.empty();
  }));
  server_.PublishLine("after the list");
  EXPECT_TRUE(WaitFor([&] { return window.HasLine("after the list"); }));
  std::lock_guard<std::mutex> hold(window.lock);
  ASSERT_EQ(window.lists.size(), 1u) << window.gone;
  EXPECT_EQ(window.lists[0].size(), kRows);
  EXPECT_EQ(window.gone, "");
}

// Before it says anything a window learns which process serves the pipe
// (here this one): one it does not trust gets no hello and is left.
TEST_F(PipeServerTest, AWindowHearsOnlyAServerItTrusts) {
#ifdef _WIN32
  const uint32_t self = GetCurrentProcessId();
#else
  const uint32_t self = static_cast<uint32_t>(getpid());
#endif
  uint32_t id = 0;
  for (const bool trusts : {true, false}) {
    SCOPED_TRACE(trusts ? "trusted" : "not trusted");
    ++id;
    uint32_t asked = 0;
    std::atomic<bool> heard{false};
    PipeClient client;
    PipeClientEvents events;
    events.trusted = [&](uint32_t server) {
      asked = server;
      return trusts;
    };
    events.message = [&](const PipeMessage&) { heard = true; };
    std::string error;
    EXPECT_EQ(client.Open(name_, events, &error), trusts) << error;
    EXPECT_EQ(asked, self);
    if (trusts) {
      ASSERT_TRUE(WaitFor([&] { return heard.load(); })) << "the lease list after the hello";
      client.Close();
    } else {
      EXPECT_EQ(error, "process " + std::to_string(self) + " serves " + name_ +
                           ", not the one trusted");
    }
    EXPECT_TRUE(Logged("5 Pipe client " + std::to_string(id) + " left"));
    EXPECT_EQ(LinesAbout(id), 2) << "connected and left, nothing else";
  }
}

// A storm of changes is one news until the window asks, and the list is
// taken only when asked, once for the ask.
TEST_F(PipeServerTest, LeaseChangesAreToldCoalescedAndTheListIsSentWhenAsked) {
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return window.lists.size() == 1;
  }));
  const int callsAfterHello = LeaseRowCalls();
  SetRows({Row("10.77.0.100")});
  const auto began = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    server_.PublishLeasesChanged();
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto took = Clock::now() - began;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return window.news >= 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> hold(window.lock);
    // One news until the window asks, however many changes.
    EXPECT_EQ(window.news, 1);
    EXPECT_EQ(window.lists.size(), 1u);
  }
  EXPECT_EQ(LeaseRowCalls(), callsAfterHello);  // nobody asked: no copy taken
  window.client.AskForLeases();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return window.lists.size() == 2;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> hold(window.lock);
  EXPECT_EQ(window.lists.size(), 2u);
  ASSERT_EQ(window.lists[1].size(), 1u);
  EXPECT_STREQ(window.lists[1][0].cells[1], "10.77.0.100");
  EXPECT_EQ(LeaseRowCalls(), callsAfterHello + 1);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

// Each hostile client, met while lines flow to a good window: it is
// dropped with its line, the pipe is closed on it, and the window gets
// every line published meanwhile; no publish waits.
TEST_F(PipeServerTest, HostileClientsCostOnlyTheirOwnConnection) {
  struct Case {
    const char* name;
    std::string sends;
    enum { kReads, kNeverReads, kLeavesAtOnce } then;  // after what it sends
    std::string dropped;  // the reason in its line
  };
  const std::string hello = EncodeHello(kPipeVersion);
  const std::string ask = EncodeLeaseListAsk();
  const std::vector<Case> cases = {
      {"garbage", "GET / HTTP/1.1\r\nHost: pelmora\r\n\r\n", Case::kReads,
       "a message without the magic"},
      {"garbage after its hello", hello + std::string(64, '\xff'), Case::kReads,
       "a message without the magic"},
      {"an oversized length", hello + HeaderOnly(2, 1u << 30), Case::kReads,
       "a message of type 2 of 1073741824 bytes, more than its 256"},
      {"a log line, which windows never send", hello + EncodeLogLine("forged"), Case::kReads,
       "a message of type 3, which a window never sends"},
      {"half a message then silence", hello + ask.substr(0, 5), Case::kReads,
       "half a message and then nothing for 300 ms"},
      {"nothing at all", "", Case::kReads, "no hello within 300 ms"},
      {"an ask before its hello", ask, Case::kReads, "its first message was not a hello"},
      {"a second hello", hello + hello, Case::kReads, "a second hello"},
      {"another version", EncodeHello(kPipeVersion + 1), Case::kReads,
       "it speaks version 2 of the pipe, the service 1"},
      {"garbage, then gone at once", "GET / HTTP/1.1\r\n\r\n", Case::kLeavesAtOnce,
       "a message without the magic"},
      {"a client that never reads while lines flow", hello, Case::kNeverReads, ""},
  };
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  Publisher publisher(server_);
  uint32_t id = 2;  // the window is client 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawClient> owned(new RawClient(name_));
    RawClient& hostile = *owned;
    hostile.Send(c.sends);
    if (c.then == Case::kLeavesAtOnce) {
      owned.reset();
      EXPECT_TRUE(Logged("2 Pipe client " + std::to_string(id) + " dropped: " + c.dropped));
    } else if (c.then == Case::kNeverReads) {
      const std::string prefix = "2 Pipe client " + std::to_string(id) + " dropped: ";
      EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& line : log_)
          if (line.rfind(prefix, 0) == 0 &&
              line.find("bytes waited for it unread, its outbox is full") != std::string::npos)
            return true;
        return false;
      }, 10000));
      EXPECT_TRUE(hostile.ReadUntilClosed());
    } else {
      // It reads all the while, so that only its own fault drops it.
      EXPECT_TRUE(hostile.ReadUntilClosed());
      EXPECT_TRUE(Logged("2 Pipe client " + std::to_string(id) + " dropped: " + c.dropped));
    }
    EXPECT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
    EXPECT_EQ(LinesAbout(id), 2) << "its connection and its drop, nothing more";
    // The window is served on: a line published now reaches it.
    const std::string after = std::string("after ") + c.name;
    server_.PublishLine(after.c_str());
    EXPECT_TRUE(WaitFor([&] { return window.HasLine(after); }));
    ++id;
  }
  EXPECT_GT(publisher.published.load(), 1000);
  EXPECT_LT(publisher.slowestMicros.load(), 50 * 1000) << "a publish waited";
  EXPECT_EQ(window.Gone(), "");
  // Not one line lost on the way to the window: each publish's number
  // comes in order, none missing.
  std::lock_guard<std::mutex> hold(window.lock);
  long expected = 0;
  for (const std::string& line : window.lines) {
    const size_t open = line.find(" (");
    if (line.rfind("Rcvd", 0) != 0 || open == std::string::npos) continue;
    EXPECT_EQ(std::stol(line.substr(open + 2)), expected) << "a line lost before " << line;
    expected = std::stol(line.substr(open + 2)) + 1;
  }
  EXPECT_GT(expected, 1000);
}

// The version of a window is told and dropped with a bye that says why.
TEST_F(PipeServerTest, AWindowOfAnotherVersionIsToldTheServicesVersion) {
  RawClient other(name_);
  other.Send(EncodeHello(kPipeVersion + 1));
  EXPECT_TRUE(other.ReadUntilClosed());
  const std::string expected =
      EncodeHello(kPipeVersion) + EncodeBye("it speaks version 2 of the pipe, the service 1");
  EXPECT_EQ(other.received, expected);
}

// Eight at once are served; the ninth and later are refused with a bye.
TEST_F(PipeServerTest, ManyClientsAtOnceAreServedUpToTheLimit) {
  Publisher publisher(server_);
  std::vector<std::unique_ptr<Window>> windows;
  for (int i = 0; i < 8; ++i) {
    windows.push_back(std::make_unique<Window>());
    ASSERT_TRUE(windows.back()->Open(name_));
  }
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 8; }));
  std::vector<std::unique_ptr<RawClient>> refused;
  for (int i = 0; i < 4; ++i) {
    refused.push_back(std::make_unique<RawClient>(name_));
    refused.back()->Send(EncodeHello(kPipeVersion));
  }
  for (const std::unique_ptr<RawClient>& client : refused) {
    EXPECT_TRUE(client->ReadUntilClosed());
    EXPECT_EQ(client->received, EncodeBye("8 clients are connected already"));
  }
  EXPECT_TRUE(Logged("2 Pipe client refused: 8 clients are connected already"));
  server_.PublishLine("to every window");
  for (const std::unique_ptr<Window>& window : windows)
    EXPECT_TRUE(WaitFor([&] { return window->HasLine("to every window"); }));
  // A place that comes free is taken again.
  windows.pop_back();
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 7; }));
  Window late;
  ASSERT_TRUE(late.Open(name_));
  server_.PublishLine("to the late one too");
  EXPECT_TRUE(WaitFor([&] { return late.HasLine("to the late one too"); }));
  EXPECT_LT(publisher.slowestMicros.load(), 50 * 1000) << "a publish waited";
}

// A client past the limit that is slow to speak still finds the pipe
// open for its hello and reads its bye: the service keeps a refused pipe
// until the client has gone or the bye's time is up.
TEST_F(PipeServerTest, ARefusedClientSlowToSpeakStillReadsItsBye) {
  std::vector<std::unique_ptr<Window>> windows;
  for (int i = 0; i < 8; ++i) {
    windows.push_back(std::make_unique<Window>());
    ASSERT_TRUE(windows.back()->Open(name_));
  }
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 8; }));
  RawClient late(name_);
  ASSERT_TRUE(Logged("2 Pipe client refused: 8 clients are connected already"));
  // Well past the write of its bye, well within the bye's time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(late.Send(EncodeHello(kPipeVersion))) << "the pipe broke at the hello";
  EXPECT_TRUE(late.ReadUntilClosed());
  EXPECT_EQ(late.received, EncodeBye("8 clients are connected already"));
}

// Clients that open the pipe all at once, faster than the service takes
// them: each gets in, and those past the limit are refused by the service
// in its own words, never by a pipe that had no room for them. Each is a
// thread of its own, as each window is a program of its own.
TEST_F(PipeServerTest, ClientsOpeningAllAtOnceGetInOrAreRefusedByTheLimit) {
  constexpr int kClients = 32;
  const std::string hello = EncodeHello(kPipeVersion);
  const std::string refusal = EncodeBye("8 clients are connected already");
  std::vector<std::string> heard(kClients);  // what each got first, or why not
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      RawClient client(name_);
      if (client.pipe != nullptr) {
        client.Send(hello);
        client.ReadUntilClosed(3000, hello.size());
        if (client.received.compare(0, hello.size(), hello) != 0) client.ReadUntilClosed();
        heard[i] = client.received.compare(0, hello.size(), hello) == 0 ? "hello"
                   : client.received == refusal                         ? "refused"
                                                                         : client.received;
      }
      // The served ones stay until every client has its answer.
      ++done;
      while (done < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  go = true;
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "hello"), 8);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "refused"), kClients - 8);
}

// A window closed as soon as it opened has said its hello before its bye:
// the service hears it leave, not break the rules.
TEST_F(PipeServerTest, AWindowClosedAtOnceSaysItsHelloFirst) {
  for (uint32_t id = 1; id <= 20; ++id) {
    SCOPED_TRACE(id);
    PipeClient window;
    std::string error;
    ASSERT_TRUE(window.Open(name_, PipeClientEvents(), &error)) << error;
    window.Close();
    EXPECT_TRUE(Logged("5 Pipe client " + std::to_string(id) + " left"));
    EXPECT_EQ(LinesAbout(id), 2) << "connected and left, nothing else";
  }
}

TEST_F(PipeServerTest, TheWindowIsToldWhenTheServiceGoes) {
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  server_.Stop();
  ASSERT_TRUE(WaitFor([&] { return !window.Gone().empty(); }));
  const std::string gone = window.Gone();
  EXPECT_TRUE(gone == "the service said bye: the service stops" ||
              gone == "the service closed the pipe")
      << gone;
}

// The service's window hands its lines (those before a window came too),
// its alerts and the news of the lease table to the pipe, as well as to
// its log file.
TEST_F(PipeServerTest, TheServiceWindowPublishesItsLinesAlertsAndLeaseNews) {
  const std::string logPath = TestPipeName() + ".log";
  LogFile log(logPath);
  ServiceLogWindow service(log, server_, [](const char*) {});
  LogMessage(10, service, "Starting DHCP thread");
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] { return window.HasLine("Starting DHCP thread"); }));
  ShowAlert(service, "Can not allocate memory", kAlertCaption, kAlertError);
  LogMessage(10, service, "DHCP: proposed address %s", "10.77.0.100");
  service.RefreshLeaseList();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(window.lock);
    return window.news == 1 && window.lines.size() == 2;
  }));
  std::lock_guard<std::mutex> hold(window.lock);
  EXPECT_EQ(window.lines, (std::vector<std::string>{"Starting DHCP thread",
                                                    "DHCP: proposed address 10.77.0.100"}));
  EXPECT_EQ(window.alerts, std::vector<std::string>{"Can not allocate memory"});
}

// Publishing wakes the pipe's thread only for a greeted window, and a
// flow of lines about once a rest of the thread, not once a line: under
// Wine each wake costs the publisher (the service thread) a round trip to
// Wine's server. The window still gets every line, in order.
TEST_F(PipeServerTest, PublishingWakesTheThreadOnlyForAWindowAndNotOnceALine) {
  for (int i = 0; i < 1000; ++i) server_.PublishLine(("before " + std::to_string(i)).c_str());
  EXPECT_EQ(server_.PublishWakes(), 0) << "no window: a line costs its place in the history";
  Window window;
  ASSERT_TRUE(window.Open(name_));
  ASSERT_TRUE(WaitFor([&] { return window.LineCount() >= static_cast<size_t>(kLogPaneLines); }));
  const long wakesBefore = server_.PublishWakes();
  constexpr int kLines = 3000;
  const auto began = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    server_.PublishLine(("line " + std::to_string(i)).c_str());
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long flowMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
  ASSERT_TRUE(WaitFor([&] { return window.HasLine("line " + std::to_string(kLines - 1)); }));
  // The thread rests 20 ms after each turn that wrote; a wake a rest is
  // the most, and a few more where a turn found nothing left to write.
  EXPECT_LE(server_.PublishWakes() - wakesBefore, flowMs / 20 + 10)
      << kLines << " lines in " << flowMs << " ms";
  std::lock_guard<std::mutex> hold(window.lock);
  ASSERT_EQ(window.lines.size(), static_cast<size_t>(kLogPaneLines + kLines));
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(window.lines[kLogPaneLines + i], "line " + std::to_string(i));
}

// Only SYSTEM and the Administrators group may open the named pipe; on
// Linux only the socket's owner.
TEST_F(PipeServerTest, OnlyTheServicesUsersMayOpenThePipe) {
#ifdef _WIN32
  EXPECT_EQ(server_.Access(), "D:P(A;;GA;;;SY)(A;;GA;;;BA)");
#else
  EXPECT_EQ(server_.Access(), "0600");
#endif
}

// A second service on the same pipe does not take it over.
TEST_F(PipeServerTest, ASecondListenerOnTheSameNameIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes a first pipe instance twice; Windows refuses the second";
#endif
  std::string error;
  EXPECT_EQ(LocalPipeListen(name_.c_str(), &error), nullptr);
  EXPECT_EQ(error, "another program listens there");
  Window window;
  EXPECT_TRUE(window.Open(name_));  // the first one still listens
}

// The socket file of a service that ended without removing it (killed) is
// taken over by the next start.
TEST(LocalPipe, AStaleSocketFileIsTakenOver) {
#ifdef _WIN32
  GTEST_SKIP() << "a named pipe leaves no file behind";
#else
  const std::string name = TestPipeName();
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(stale);  // the file stays, with no one behind it
  ASSERT_TRUE(std::filesystem::exists(name));
  std::string error;
  LocalPipeListener* listener = LocalPipeListen(name.c_str(), &error);
  ASSERT_NE(listener, nullptr) << error;
  EXPECT_EQ(LocalPipeAccess(listener), "0600");
  LocalPipeListenerClose(listener);
  EXPECT_FALSE(std::filesystem::exists(name));
#endif
}

// A service whose backlog is full of clients it has not taken yet still
// listens: a second start refuses to take its socket file over.
TEST(LocalPipe, AListenerWithAFullBacklogIsNotTakenForAStaleSocket) {
#ifdef _WIN32
  GTEST_SKIP() << "a named pipe leaves no file behind";
#else
  const std::string name = TestPipeName();
  std::string error;
  LocalPipeListener* listener = LocalPipeListen(name.c_str(), &error);
  ASSERT_NE(listener, nullptr) << error;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  std::vector<int> waiting;
  int refusal = 0;
  while (refusal == 0 && waiting.size() < 100) {
    waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (connect(waiting.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      refusal = errno;
  }
  ASSERT_EQ(refusal, EAGAIN) << "the backlog never filled";
  LocalPipeListener* second = LocalPipeListen(name.c_str(), &error);
  EXPECT_EQ(second, nullptr) << "the listening service's socket was taken over";
  EXPECT_EQ(error, "another program listens there");
  LocalPipeListenerClose(second);
  for (int client : waiting) close(client);
  LocalPipeListenerClose(listener);
#endif
}

// Clients that connect before the listener takes any: two right after
// each other get in at once, and many more at once, more than it holds
// for them (its waiting instances on Windows, its backlog on Linux), wait
// for room until it takes them, each connected in the end.
// What waits in the pipe is taken in reads as large as the pipe's buffer,
// not in small pieces: on Windows each read is a round trip to the system
// (to Wine's server, there), and a window takes lease lists of megabytes.
TEST(LocalPipe, WhatWaitsIsTakenInReadsAsLargeAsThePipesBuffer) {
  const std::string name = TestPipeName();
  std::string error;
  LocalPipeListener* listener = LocalPipeListen(name.c_str(), &error);
  ASSERT_NE(listener, nullptr) << error;
  LocalPipe* client = LocalPipeConnect(name.c_str(), &error);
  ASSERT_NE(client, nullptr) << error;
  LocalPipeWaker* waker = LocalPipeWakerOpen();
  LocalPipe* service = nullptr;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (service == nullptr && Clock::now() < end) {
    LocalPipeWait(waker, listener, nullptr, nullptr, 0, 50);
    service = LocalPipeAccept(listener);
  }
  ASSERT_NE(service, nullptr);
  const std::string sent(48 * 1024, 'x');  // within the buffer: one write
  ASSERT_EQ(LocalPipeWrite(service, sent.data(), static_cast<int>(sent.size())),
            static_cast<int>(sent.size()));
  std::string received;
  std::vector<char> buffer(64 * 1024);
  int reads = 0;
  const bool none = false;
  while (received.size() < sent.size() && Clock::now() < end) {
    const int got = LocalPipeRead(client, buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GE(got, 0);
    if (got == 0) {
      LocalPipeWait(waker, nullptr, &client, &none, 1, 50);
      continue;
    }
    ++reads;
    received.append(buffer.data(), static_cast<size_t>(got));
  }
  EXPECT_EQ(received, sent);
  EXPECT_LE(reads, 3) << "48 KiB in reads of " << received.size() / std::max(reads, 1)
                      << " bytes on average";
  LocalPipeClose(client);
  LocalPipeClose(service);
  LocalPipeWakerClose(waker);
  LocalPipeListenerClose(listener);
}

TEST(LocalPipe, ClientsThatFindTheListenerFullWaitForRoom) {
  const std::string name = TestPipeName();
  std::string error;
  LocalPipeListener* listener = LocalPipeListen(name.c_str(), &error);
  ASSERT_NE(listener, nullptr) << error;
  std::vector<LocalPipe*> connected;
  for (int i = 0; i < 2; ++i) {
    connected.push_back(LocalPipeConnect(name.c_str(), &error));
    EXPECT_NE(connected.back(), nullptr) << "client " << i << ": " << error;
  }
  constexpr int kMany = 40;
  std::vector<LocalPipe*> many(kMany, nullptr);
  std::vector<std::string> errors(kMany);
  std::vector<std::thread> clients;
  for (int i = 0; i < kMany; ++i)
    clients.emplace_back([&, i] { many[i] = LocalPipeConnect(name.c_str(), &errors[i]); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing taken meanwhile
  LocalPipeWaker* waker = LocalPipeWakerOpen();
  std::vector<LocalPipe*> taken;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (taken.size() < connected.size() + kMany && Clock::now() < end) {
    LocalPipeWait(waker, listener, nullptr, nullptr, 0, 50);
    while (LocalPipe* pipe = LocalPipeAccept(listener)) taken.push_back(pipe);
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kMany; ++i) EXPECT_NE(many[i], nullptr) << "client " << i << ": " << errors[i];
  EXPECT_EQ(taken.size(), connected.size() + kMany);
  connected.insert(connected.end(), many.begin(), many.end());
  for (LocalPipe* pipe : connected) LocalPipeClose(pipe);
  for (LocalPipe* pipe : taken) LocalPipeClose(pipe);
  LocalPipeWakerClose(waker);
  LocalPipeListenerClose(listener);
}

// A service of another version, or one that says nothing sensible: the
// window says why it gave up.
TEST(PipeClient, TellsWhyTheServiceWasGivenUp) {
  struct Case {
    const char* name;
    std::string sends;
    std::string gone;
  };
  const std::vector<Case> cases = {
      {"another version", EncodeHello(kPipeVersion + 1),
       "the service speaks version 2 of the pipe, this window 1"},
      {"no hello first", EncodeLogLine("x"), "the service did not begin with a hello"},
      {"garbage", std::string(16, 'g'), "the service sent a message without the magic"},
      {"a bye", EncodeHello(kPipeVersion) + EncodeBye("the service stops"),
       "the service said bye: the service stops"},
      {"a refusal: a bye before any hello", EncodeBye("8 clients are connected already"),
       "the service said bye: 8 clients are connected already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = TestPipeName();
    std::string error;
    LocalPipeListener* listener = LocalPipeListen(name.c_str(), &error);
    ASSERT_NE(listener, nullptr) << error;
    Window window;
    ASSERT_TRUE(window.Open(name));
    LocalPipe* service = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (service = LocalPipeAccept(listener)) != nullptr; }));
    size_t sent = 0;
    while (sent < c.sends.size()) {
      const int taken = LocalPipeWrite(service, c.sends.data() + sent,
                                       static_cast<int>(c.sends.size() - sent));
      ASSERT_GE(taken, 0);
      sent += static_cast<size_t>(taken);
    }
    EXPECT_TRUE(WaitFor([&] { return !window.Gone().empty(); }));
    EXPECT_EQ(window.Gone(), c.gone);
    window.client.Close();
    LocalPipeClose(service);
    LocalPipeListenerClose(listener);
  }
}

}  // namespace
