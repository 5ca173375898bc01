// Two cores in one process, each with its own operator window: each one's
// service thread answers on its own socket and tells its own window, and
// each one serves its own clients from its own settings, lease table and
// lease file; the other core sees none of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/operator_window.h"
#include "config/fixed_addresses.h"
#include "core/pelmora_core.h"
#include "core/service_start.h"
#include "leases/address_probe.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/transfer_sockets.h"
#include "service/lease_journal.h"
#include "tests/packets.h"
#include "tests/recording_window.h"
#include "tests/service_fixture.h"
#include "tests/store_support.h"

namespace fs = std::filesystem;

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
  for (auto& core : cores) EXPECT_TRUE(JoinServiceThread(&core->service, 1500));
  SocketClose(client);
  SocketsStop();
  EXPECT_EQ(windows[0].Lines(), (std::vector<std::string>{"Message truncated (length was 7)",
                                                          "Message truncated (length was 13)"}));
  EXPECT_EQ(windows[1].Lines(), (std::vector<std::string>{"Message truncated (length was 11)"}));
}

// What a core serves from: its ini file's lines and where its leases go.
struct CoreSetup {
  const char* ini;
  const char* leaseFile;
};

// A client of one of the cores, and what that core gives it.
struct CoreClient {
  int core;
  uint8_t mac;  // the last byte of 02:00:00:00:00:xx
  const char* address;
  uint32_t leaseSeconds;
};

// The two cores' settings differ in every part that a request reads: the
// pool, the lease time, the fixed addresses and the lease file. Client 0x33
// asks both: core 1 fixes its address, core 0 leases it one of its pool.
const CoreSetup kSetups[2] = {
    {"[DHCP]\nIP_Pool=10.61.0.10\nPoolSize=5\nMask=255.255.255.0\n"
     "Lease (minutes)=60\nLeaseFile=%s\n",
     "core0.leases.csv"},
    {"[DHCP]\nIP_Pool=10.62.0.20\nPoolSize=5\nMask=255.255.255.0\n"
     "Lease (minutes)=120\n02:00:00:00:00:33=10.62.0.99\nLeaseFile=%s\n",
     "core1.leases.csv"},
};

const CoreClient kClients[] = {
    {0, 0x11, "10.61.0.10", 3600}, {1, 0x21, "10.62.0.20", 7200},
    {0, 0x12, "10.61.0.11", 3600}, {1, 0x22, "10.62.0.21", 7200},
    {1, 0x33, "10.62.0.99", 7200}, {0, 0x33, "10.61.0.12", 3600},
};

// A core made and started as a front end does, short of its socket: its
// ini file in the sandbox's folder, its lease file beside it.
struct ServedCore {
  ServedCore(const fs::path& folder, const CoreSetup& setup, int index) : core(window) {
    const fs::path ini = folder / ("core" + std::to_string(index) + ".ini");
    leaseFile = folder / setup.leaseFile;
    char text[512];
    std::snprintf(text, sizeof text, setup.ini, leaseFile.string().c_str());
    std::ofstream(ini, std::ios::binary) << text;
    CopyText(core.state.settings.IniPath, sizeof core.state.settings.IniPath,
             ini.string().c_str());
    UseTestHost(core.state.host);
  }
  bool Start() {
    ServiceState& state = core.state;
    return LoadReadableSettings(window, state.settings) &&
           SizeLeaseTable(window, state.settings.record, state.leases) &&
           state.journal.Restore(window, window, window);
  }
  // The reply to a request that the core's service thread would take from
  // its socket, once its rows are in the lease file; null length: none.
  int32_t Answer(DhcpMessage& message) {
    const std::optional<BuiltReply> reply = FilterAndHandle(&core.service, message, {});
    if (!reply) return 0;
    core.state.journal.Commit(window, window);
    return reply->length;
  }
  std::set<std::string> TableAddresses() const {
    std::set<std::string> addresses;
    for (int32_t i = 0; i < core.state.leases.leaseCount(); ++i)
      addresses.insert(FormatAddress(core.state.leases.at(i)->ip).text);
    return addresses;
  }
  // The addresses of the lease file's rows.
  std::set<std::string> FileAddresses() const {
    std::ifstream in(leaseFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> addresses;
    size_t at = text.find('\n') + 1;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      addresses.insert(text.substr(at, text.find(',', at) - at));
    return addresses;
  }
  ~ServedCore() { core.state.journal.Close(window); }

  RecordingWindow window;
  PelmoraCore core;
  fs::path leaseFile;
};

uint32_t LeaseSecondsOf(const DhcpMessage& reply, int32_t length) {
  const std::vector<uint8_t> value = ReplyOptionsOf(reply, length)[51];
  if (value.size() != 4) return 0;
  return uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 | value[3];
}

// Each core offers and acknowledges its own clients from its own settings,
// keeps them in its own table and writes them to its own lease file; a
// restart of each from its own files finds its own leases alone.
TEST(PelmoraCore, TwoCoresServeTheirOwnClientsFromTheirOwnSettingsTablesAndFiles) {
  StoreSandbox sandbox;
  const fs::path folder = fs::path(sandbox.iniPath()).parent_path();
  std::set<std::string> served[2];
  {
    std::unique_ptr<ServedCore> cores[2];
    for (int i = 0; i < 2; ++i) {
      cores[i] = std::make_unique<ServedCore>(folder, kSetups[i], i);
      ASSERT_TRUE(cores[i]->Start()) << i;
    }
    for (const CoreClient& client : kClients) {
      ServedCore& core = *cores[client.core];
      const std::string what = "core " + std::to_string(client.core) + ", client " +
                               std::to_string(client.mac);
      DhcpMessage offer = Request(1, {2, 0, 0, 0, 0, client.mac}).Build();
      ASSERT_GT(core.Answer(offer), 0) << what;
      EXPECT_EQ(std::string(FormatAddress(offer.yiaddr).text), client.address) << what;
      DhcpMessage ack =
          Request(3, {2, 0, 0, 0, 0, client.mac}).AddressOption(50, client.address).Build();
      const int32_t length = core.Answer(ack);
      ASSERT_GT(length, 0) << what;
      EXPECT_EQ(std::string(FormatAddress(ack.yiaddr).text), client.address) << what;
      EXPECT_EQ(LeaseSecondsOf(ack, length), client.leaseSeconds) << what;
      if (client.address != std::string("10.62.0.99")) served[client.core].insert(client.address);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cores[i]->TableAddresses(), served[i]) << i;
      EXPECT_EQ(cores[i]->FileAddresses(), served[i]) << i;
      EXPECT_TRUE(cores[i]->window.alerts.empty()) << i;
    }
  }
  for (int i = 0; i < 2; ++i) {
    ServedCore again(folder, kSetups[i], i);
    ASSERT_TRUE(again.Start()) << i;
    EXPECT_EQ(again.TableAddresses(), served[i]) << "restored by core " << i;
  }
}

}  // namespace
