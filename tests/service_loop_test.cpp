#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/platform.h"
#include "service/service_loop.h"
#include "tests/recording_window.h"

namespace {

// A socket that fails every receive (here none at all) is reported, and the
// thread pauses before it tries again: a line every half second, not a
// flood. A datagram that fails alone costs no pause (the network suite).
TEST(ServiceThread, PausesAfterEachFailureOfItsSocket) {
  ASSERT_TRUE(SocketsStart());
  RecordingWindow window;
  ServiceContext context;
  context.socket = kInvalidSocket;
  context.window = window.handle();
  std::thread service(ServiceThread, &context);
  SleepMs(1200);
  CloseService(&context);
  service.join();
  SocketsStop();
  EXPECT_TRUE(context.stopped);
  EXPECT_GE(window.lines.size(), 2u);
  EXPECT_LE(window.lines.size(), 4u) << "three failures in 1.2 s at one each 500 ms";
  for (const std::string& line : window.lines)
    EXPECT_EQ(line.rfind("Recv error ", 0), 0u) << line;
}

}  // namespace
