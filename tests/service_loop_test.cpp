#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/form_fields.h"
#include "config/settings.h"
#include "leases/lease_table.h"
#include "platform/platform.h"
#include "service/service_loop.h"
#include "shell/settings_save.h"
#include "tests/packets.h"
#include "tests/recording_window.h"
#include "tests/service_fixture.h"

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

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

class RequestStormTest : public ServiceTest {};

// The dialog thread saves the form again and again, between two pool
// sizes, while the service thread handles a stream of discovers: every
// offer comes from the pool, and the table stays within its size. Built
// with ThreadSanitizer (scripts/build tsan), this is where a save and a
// request would be caught touching the same state without the lock.
TEST_F(RequestStormTest, SavesWhileRequestsAreHandled) {
  Load(AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=200\n" +
       AddressLine("Mask", "255.255.0.0"));
  RecordingWindow serviceWindow;  // the service thread's lines, apart
  ServiceContext context;
  context.window = serviceWindow.handle();
  std::atomic<int> handled{0};
  std::vector<uint32_t> offered;
  std::thread service([&] {
    for (int i = 0; i < 3000; ++i) {
      DhcpMessage message =
          Request(1, {2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)})
              .Build();
      int32_t length = 0;
      if (FilterAndHandle(&context, message, &length)) offered.push_back(message.yiaddr);
      ++handled;
    }
  });
  int saves = 0;
  while (handled < 3000) {
    window.fields[kFieldPoolStart] = "10.3.0.10";
    window.fields[kFieldMask] = "255.255.0.0";
    window.fields[kFieldPoolSize] = saves % 2 == 0 ? "100" : "200";
    EXPECT_EQ(SaveCommand(window.handle(), kButtonSave, 0), 0);
    ++saves;
  }
  service.join();
  EXPECT_GE(saves, 2) << "the saves did not meet the requests";
  ASSERT_FALSE(offered.empty());
  const uint32_t first = NetToHost(ParseAddress("10.3.0.10"));
  for (const uint32_t address : offered) {
    const uint32_t host = NetToHost(address);
    ASSERT_TRUE(host >= first && host < first + 200) << FormatAddress(address).text;
  }
  EXPECT_LE(Leases.leaseCount(), Leases.capacity);
  EXPECT_LE(Leases.capacity, 200);
}

}  // namespace
