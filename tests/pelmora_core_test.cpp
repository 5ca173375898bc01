// Two cores in one process, each with its own operator window: each one's
// service thread answers on its own socket and tells its own window, and
// the other core sees none of it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/operator_window.h"
#include "core/pelmora_core.h"
#include "platform/platform.h"
#include "platform/transfer_sockets.h"

namespace {

// The lines a core's service thread logs, read by the test's thread.
class LineWindow : public NullOperatorWindow {
 public:
  void LogLine(const char* line) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  // Waits, within 1.5 s, until the window holds count lines.
  bool WaitForLines(size_t count) {
    const uint32_t start = TickCount();
    while (Lines().size() < count && TickCount() - start < 1500) SleepMs(5);
    return Lines().size() >= count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A datagram shorter than a message's header costs its log line alone.
struct Truncated {
  int core;
  int length;
};

TEST(PelmoraCore, TwoCoresServeTheirOwnSocketsAndTellTheirOwnWindows) {
  ASSERT_TRUE(SocketsStart());
  const uint32_t loopback = ParseAddress("127.0.0.1");
  LineWindow windows[2];
  std::vector<std::unique_ptr<PelmoraCore>> cores;
  uint16_t ports[2];
  for (int i = 0; i < 2; ++i) {
    cores.push_back(std::make_unique<PelmoraCore>(windows[i]));
    ServiceContext& service = cores[i]->service;
    service.socket = UdpSocketOpen();
    ASSERT_TRUE(SocketBind(service.socket, loopback, 0));
    ports[i] = SocketLocalPort(service.socket);
    ASSERT_TRUE(StartServiceThread(&service));
  }
  const SocketHandle client = UdpSocketOpen();
  const Truncated sent[] = {{0, 7}, {1, 11}, {0, 13}};
  const char bytes[16] = {};
  size_t told[2] = {0, 0};
  for (const Truncated& datagram : sent) {
    ASSERT_EQ(SocketSendTo(client, bytes, datagram.length, loopback, ports[datagram.core],
                           nullptr),
              datagram.length);
    ASSERT_TRUE(windows[datagram.core].WaitForLines(++told[datagram.core]));
  }
  for (auto& core : cores) CloseService(&core->service);
  for (auto& core : cores) {
    const uint32_t start = TickCount();
    while (!core->service.stopped && TickCount() - start < 1500) SleepMs(5);
    EXPECT_TRUE(core->service.stopped);
  }
  SocketClose(client);
  SocketsStop();
  EXPECT_EQ(windows[0].Lines(), (std::vector<std::string>{"Message truncated (length was 7)",
                                                          "Message truncated (length was 13)"}));
  EXPECT_EQ(windows[1].Lines(), (std::vector<std::string>{"Message truncated (length was 11)"}));
}

}  // namespace
