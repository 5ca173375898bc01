#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/dhcp_request.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/settings.h"
#include "service/reply_options.h"
#include "tests/packets.h"
#include "tests/store_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BuildReplyOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&record, 0, sizeof record);
    record.leaseMinutes = 2880;
    record.mask = ParseAddress("255.255.255.0");
    record.gateway = ParseAddress("10.1.0.1");
    record.dns.address[0] = ParseAddress("10.1.0.53");
  }


  // Builds an offer for a client given 10.1.0.50.
  int32_t Build(DhcpMessage& reply) {
    reply = Request(1, {2, 0, 0, 0, 0, 1}).Build();
    reply.yiaddr = ParseAddress("10.1.0.50");
    return BuildReplyOptions(reply, ReadRequest(reply), 2, record, bootFileRoot, serverId);
  }
  void SetExtra(int slot, int32_t number, const char* value) {
    record.extraOptions[slot].number = number;
    CopyText(record.extraOptions[slot].value, 128, value);
  }

  DhcpSettings record;
  std::string bootFileRoot;
  uint32_t serverId = ParseAddress("10.1.0.1");
};

TEST_F(BuildReplyOptionsTest, APlainReplyIsThreeHundredBytesInTheFixedOrder) {
  DhcpMessage reply;
  ASSERT_EQ(Build(reply), 300);
  const uint8_t* area = reply.options;
  const int codes[] = {53, 54, 1, 3, 6, 7, 44, 51, 58, 59};
  int p = 0;
  for (int code : codes) {
    EXPECT_EQ(area[p], code) << "at " << 240 + p;
    p += 2 + area[p + 1];
  }
  EXPECT_EQ(p, 57);
  EXPECT_EQ(Bytes(area + 57, area + 60), (Bytes{255, 0, 0}));
  EXPECT_EQ(Bytes(area, area + 3), (Bytes{53, 1, 2}));

  const auto options = ReplyOptionsOf(reply, 300);
  EXPECT_EQ(options.at(1), AddressBytes("255.255.255.0"));
  EXPECT_EQ(options.at(3), AddressBytes("10.1.0.1"));
  EXPECT_EQ(options.at(6), AddressBytes("10.1.0.53"));
  EXPECT_EQ(options.at(44), AddressBytes("10.1.0.53"));
  EXPECT_EQ(options.at(51), NumberBytes(172800));
  EXPECT_EQ(options.at(58), NumberBytes(86400));
  EXPECT_EQ(options.at(59), NumberBytes(86400));
  // The server identifier is in siaddr, option 54 and option 7 alike.
  Bytes siaddr(4);
  std::memcpy(siaddr.data(), &reply.siaddr, 4);
  EXPECT_EQ(options.at(54), siaddr);
  EXPECT_EQ(options.at(7), siaddr);
}

// A lease of one minute has no whole minute in its half: it renews after
// 30 s, not at once.
TEST_F(BuildReplyOptionsTest, RenewalIsHalfTheLeaseInWholeMinutes) {
  struct Case {
    int32_t minutes;
    uint32_t lease, renewal;
  };
  const Case cases[] = {{5, 300, 120}, {1, 60, 30}, {2, 120, 60}, {3, 180, 60},
                        {2880, 172800, 86400}, {71582788, 4294967280u, 2147483640u},
                        {-3, uint32_t(-180), uint32_t(-60)},
                        {INT32_MAX, uint32_t(INT32_MAX) * 60u, uint32_t(INT32_MAX / 2) * 60u}};
  for (const Case& c : cases) {
    record.leaseMinutes = c.minutes;
    DhcpMessage reply;
    const auto options = ReplyOptionsOf(reply, Build(reply));
    EXPECT_EQ(options.at(51), NumberBytes(c.lease)) << c.minutes;
    EXPECT_EQ(options.at(58), NumberBytes(c.renewal)) << c.minutes;
    EXPECT_EQ(options.at(59), NumberBytes(c.renewal)) << c.minutes;
  }
}

TEST_F(BuildReplyOptionsTest, BootFileSizeCountsBlocksPlusOne) {
  StoreSandbox sandbox;
  const std::string path = sandbox.iniPath() + ".img";
  CopyText(record.bootFile, sizeof record.bootFile, path.c_str());
  struct Case {
    size_t size;
    uint8_t blocks;
  };
  for (const Case& c : {Case{511, 1}, Case{512, 2}, Case{1024, 3}}) {
    std::ofstream(path, std::ios::binary) << std::string(c.size, 'x');
    DhcpMessage reply;
    const int32_t length = Build(reply);
    EXPECT_EQ(length, 304);
    EXPECT_EQ(ReplyOptionsOf(reply, length).at(13), (Bytes{0, c.blocks})) << c.size;
  }
  std::remove(path.c_str());
  DhcpMessage reply;
  EXPECT_EQ(Build(reply), 300) << "a missing boot file drops the option";
}

// With a TFTP root, the size told is that of the file a client fetches: a
// relative name counts from the root, and a name TFTP refuses gives none,
// whatever the current folder holds.
TEST_F(BuildReplyOptionsTest, WithATftpRootTheBootFileIsSizedAsTftpServesIt) {
  StoreSandbox sandbox;
  const std::filesystem::path folder = std::filesystem::path(sandbox.iniPath()).parent_path();
  const std::filesystem::path root = folder / "tftp";
  std::filesystem::create_directories(root);
  std::ofstream(root / "boot.0", std::ios::binary) << std::string(1024, 'r');
  std::ofstream(folder / "outside.img", std::ios::binary) << std::string(511, 'o');
  bootFileRoot = root.string();
  struct Case {
    std::string bootFile;
    Bytes blocks;  // empty: no option 13
  };
  const Case cases[] = {
      {"boot.0", {0, 3}},
      {(root / "boot.0").string(), {0, 3}},
      {(folder / "outside.img").string(), {}},
      {"../outside.img", {}},
      {"missing.0", {}},
  };
  for (const Case& c : cases) {
    CopyText(record.bootFile, sizeof record.bootFile, c.bootFile.c_str());
    DhcpMessage reply;
    const auto options = ReplyOptionsOf(reply, Build(reply));
    if (c.blocks.empty())
      EXPECT_EQ(options.count(13), 0u) << c.bootFile;
    else
      EXPECT_EQ(options.count(13) ? options.at(13) : Bytes{}, c.blocks) << c.bootFile;
  }
}

// Opens a FIFO's writing end and closes it again, which lets a reader that
// waits in its open go on.
void ReleaseFifoReader(const std::string& path) {
#ifndef _WIN32
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
#else
  (void)path;
#endif
}

// Its size is all that the reply needs of the boot file: one that is no
// regular file gives no size, and a FIFO with no writer must not hold the
// reply up as opening it would.
TEST_F(BuildReplyOptionsTest, ABootFileThatIsNoRegularFileGivesNoSize) {
  StoreSandbox sandbox;
  const std::string& ini = sandbox.iniPath();
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {{"a directory", ini.substr(0, ini.find_last_of("/\\"))}};
#ifndef _WIN32
  const std::string fifo = ini + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a FIFO without writer", fifo});
#endif
  for (const Case& c : cases) {
    CopyText(record.bootFile, sizeof record.bootFile, c.path.c_str());
    DhcpMessage reply;
    auto built = std::async(std::launch::async, [&] { return Build(reply); });
    if (built.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ReleaseFifoReader(c.path);
      ADD_FAILURE() << c.what << ": the reply waited for the boot file";
    }
    const int32_t length = built.get();
    EXPECT_EQ(length, 300) << c.what;
    EXPECT_EQ(ReplyOptionsOf(reply, length).count(13), 0u) << c.what;
  }
}

TEST_F(BuildReplyOptionsTest, DomainNameAndExtraOptions) {
  CopyText(record.domainName, sizeof record.domainName, "lab.example");
  SetExtra(0, 66, "0x102");
  SetExtra(1, 0, "skipped");
  SetExtra(2, 67, "");
  SetExtra(3, 252, "http://$IP$/wpad.dat");
  SetExtra(4, 12, "pc-$IP$-$IP$");
  SetExtra(5, 300, "x");  // no option code: left out
  DhcpMessage reply;
  const int32_t length = Build(reply);
  const auto options = ReplyOptionsOf(reply, length);
  auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  EXPECT_EQ(text(options.at(15)), "lab.example");
  EXPECT_EQ(options.at(66), (Bytes{2, 1, 0, 0}));
  EXPECT_EQ(options.at(67), Bytes{});
  EXPECT_EQ(text(options.at(252)), "http://10.1.0.50/wpad.dat");
  EXPECT_EQ(text(options.at(12)), "pc-10.1.0.50-$IP$");
  const uint8_t* end = reply.options + (length - kOptionsOffset);
  EXPECT_EQ(Bytes(end - 7, end), (Bytes{'$', 'I', 'P', '$', 255, 0, 0}));
  EXPECT_EQ(length, 300 + 13 + 6 + 2 + 27 + 19);
}

TEST_F(BuildReplyOptionsTest, OptionsThatWouldOverflowTheRecordAreLeftOut) {
  CopyText(record.domainName, sizeof record.domainName,
           std::string(127, 'd').c_str());
  for (int slot = 0; slot < 10; ++slot)
    SetExtra(slot, 200 + slot, (std::string(120, 'v') + "$IP$").c_str());
  DhcpMessage reply;
  const int32_t length = Build(reply);
  ASSERT_LE(length, kMessageSize);
  const auto options = ReplyOptionsOf(reply, length);
  // 60 + 129 bytes, then whole extra options of 131 bytes while they fit.
  const int whole = (kOptionsSize - 60 - 129) / 131;
  for (int slot = 0; slot < 10; ++slot)
    EXPECT_EQ(options.count(200 + slot), slot < whole ? 1u : 0u) << slot;
  EXPECT_EQ(options.at(200).size(), 131u - 2);
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&reply) + length;
  EXPECT_EQ(Bytes(tail - 3, tail), (Bytes{255, 0, 0}));
}

// Each of these slots, put between two good ones, leaves the reply exactly
// as it is without it: a code of 255 would end the options, one above 255
// would go out as its low byte (0, a pad, or 44, a second NetBIOS server),
// 53 would contradict the message type, a second copy of an option of fixed
// length (1, 13, 51, 54, 58, 59) would be joined to the first into one of
// the wrong length, and a 0x value of more than 32 bits cannot be sent as
// the number it names.
TEST_F(BuildReplyOptionsTest, ExtraOptionsThatNoReplyCanCarryAreLeftOutAlone) {
  SetExtra(0, 66, "0x102");
  SetExtra(2, 67, "tail");
  DhcpMessage without;
  const int32_t withoutLength = Build(without);
  const auto* withoutBytes = reinterpret_cast<const uint8_t*>(&without);
  struct Case {
    int32_t number;
    const char* value;
  };
  const Case cases[] = {{255, "x"}, {256, "x"},  {-1, "x"},  {53, "x"},   {300, "x"},
                        {1, "0x00FFFFFF"}, {13, "x"}, {51, "0x10"}, {54, "0x0100000A"},
                        {58, "0x10"}, {59, "0x10"}, {68, "0x1FFFFFFFF"}};
  for (const Case& c : cases) {
    SetExtra(1, c.number, c.value);
    DhcpMessage reply;
    const int32_t length = Build(reply);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&reply);
    EXPECT_EQ(Bytes(bytes, bytes + length),
              Bytes(withoutBytes, withoutBytes + withoutLength))
        << c.number << " " << c.value;
  }
  // The same slot with a value that fits goes out in its place.
  SetExtra(1, 68, "0xFFFFFFFF");
  DhcpMessage reply;
  const int32_t length = Build(reply);
  EXPECT_EQ(length, withoutLength + 6);
  EXPECT_EQ(ReplyOptionsOf(reply, length).at(68), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// A reply followed by bytes that no write may reach.
struct GuardedReply {
  DhcpMessage reply;
  uint8_t guard[8];
};

// Eight extra options of 127 characters (129 bytes each) after the 57
// bytes of the fixed rows leave 131 of the area's 1220 bytes.
class FullAreaTest : public BuildReplyOptionsTest {
 protected:
  void SetUp() override {
    BuildReplyOptionsTest::SetUp();
    for (int slot = 0; slot < 8; ++slot)
      SetExtra(slot, 200 + slot, std::string(127, 'v').c_str());
  }
  static constexpr int kLeft = kOptionsSize - 57 - 8 * 129;
};

// Slot 9 sized so that slot 10, one character, would end `spare` bytes
// before the area's end: with fewer than the end mark's 3 it is left out.
TEST_F(FullAreaTest, AnOptionThatLeavesNoRoomForTheEndMarkIsLeftOut) {
  ASSERT_EQ(kLeft, 131);
  for (int spare : {0, 1, 2, 3}) {
    SetExtra(8, 208, std::string(static_cast<size_t>(kLeft - 2 - 3 - spare), 'w').c_str());
    SetExtra(9, 209, "x");
    GuardedReply guarded;
    std::memset(guarded.guard, 0xA5, sizeof guarded.guard);
    const int32_t length = Build(guarded.reply);
    const bool fits = spare == 3;
    EXPECT_EQ(length, kMessageSize - spare + (fits ? 3 : 0)) << spare;
    ASSERT_LE(length, kMessageSize) << spare;
    const auto options = ReplyOptionsOf(guarded.reply, length);
    EXPECT_EQ(options.count(208), 1u) << spare;
    EXPECT_EQ(options.count(209), fits ? 1u : 0u) << spare;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(&guarded.reply) + length;
    EXPECT_EQ(Bytes(end - 3, end), (Bytes{255, 0, 0})) << spare;
    EXPECT_EQ(Bytes(guarded.guard, guarded.guard + 8), Bytes(8, 0xA5)) << spare;
  }
}

// The options keep their order: once one does not fit, a shorter one after
// it that would is not sent either.
TEST_F(FullAreaTest, NoOptionGoesOutAfterOneThatDidNotFit) {
  SetExtra(8, 208, std::string(127, 'w').c_str());  // 129 + 3 > 131
  SetExtra(9, 209, "x");                            // 3 + 3 <= 131
  DhcpMessage reply;
  const int32_t length = Build(reply);
  const auto options = ReplyOptionsOf(reply, length);
  EXPECT_EQ(options.count(208), 0u);
  EXPECT_EQ(options.count(209), 0u);
  EXPECT_EQ(length, kOptionsOffset + kOptionsSize - kLeft + 3);
}

// A BOOTP client that sent no vendor magic gets the cookie, or it could not
// read the options; any other vendor bytes come back as they were.
// Of the addresses of the interface a request came by: the one on the
// client's subnet, else on the pool's, else the first; none of none.
TEST(ServerAddressAmong, PrefersTheClientsSubnetThenThePoolsThenTheFirst) {
  DhcpSettings record = {};
  record.poolStart = ParseAddress("10.1.0.100");
  record.mask = ParseAddress("255.255.255.0");
  struct Case {
    std::vector<const char*> addresses;
    const char* client;
    const char* server;
  };
  const Case cases[] = {
      {{"10.2.0.1", "10.1.0.1"}, "10.1.0.120", "10.1.0.1"},
      {{"10.2.0.1", "10.1.0.1"}, "10.2.0.50", "10.2.0.1"},  // a fixed address off the pool
      {{"10.2.0.1", "10.1.0.1"}, "10.3.0.50", "10.1.0.1"},  // on neither: the pool's
      {{"10.2.0.1", "10.4.0.1"}, "10.1.0.120", "10.2.0.1"},
      {{}, "10.1.0.120", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> addresses;
    for (const char* address : c.addresses) addresses.push_back(ParseAddress(address));
    EXPECT_EQ(FormatAddress(ServerAddressAmong(addresses.data(),
                                               static_cast<int>(addresses.size()),
                                               ParseAddress(c.client), record))
                  .text,
              std::string(c.server))
        << c.client;
  }
}

TEST_F(BuildReplyOptionsTest, AnEmptyVendorAreaGetsTheMagicCookie) {
  const Bytes cookie = {99, 130, 83, 99};
  struct Case {
    const char* what;
    Bytes sent, replied;
  };
  const Case cases[] = {
      {"all zero", {0, 0, 0, 0}, cookie},
      {"the cookie", cookie, cookie},
      {"other vendor bytes", {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"zero but the last byte", {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"zero but the first byte", {99, 0, 0, 0}, {99, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    DhcpMessage reply = Request(0, {2, 0, 0, 0, 0, 1}).Build();
    std::memcpy(reply.cookie, c.sent.data(), 4);
    reply.yiaddr = ParseAddress("10.1.0.50");
    EXPECT_EQ(BuildReplyOptions(reply, ReadRequest(reply), 2, record, "", serverId), 300) << c.what;
    EXPECT_EQ(Bytes(reply.cookie, reply.cookie + 4), c.replied) << c.what;
    EXPECT_EQ(Bytes(reply.options, reply.options + 3), (Bytes{53, 1, 2})) << c.what;
  }
}

TEST(SameSubnet, ComparesTheMaskedBits) {
  const uint32_t mask = ParseAddress("255.255.255.0");
  EXPECT_TRUE(SameSubnet(ParseAddress("192.168.1.1"), ParseAddress("192.168.1.50"), mask));
  EXPECT_FALSE(SameSubnet(ParseAddress("10.0.0.5"), ParseAddress("192.168.1.50"), mask));
  EXPECT_TRUE(SameSubnet(ParseAddress("10.0.0.5"), ParseAddress("172.16.0.9"), 0));
}

}  // namespace
