#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "service/reply_options.h"
#include "service/text.h"
#include "tests/packets.h"
#include "tests/store_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BuildReplyOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&Settings, 0, sizeof Settings);
    Settings.leaseMinutes = 2880;
    Settings.mask = ParseAddress("255.255.255.0");
    Settings.gateway = ParseAddress("10.1.0.1");
    Settings.dns = ParseAddress("10.1.0.53");
  }
  void TearDown() override { std::memset(&Settings, 0, sizeof Settings); }

  // Builds an offer for a client given 10.1.0.50.
  int32_t Build(DhcpMessage& reply) {
    reply = Request(1, {2, 0, 0, 0, 0, 1}).Build();
    reply.yiaddr = ParseAddress("10.1.0.50");
    return BuildReplyOptions(reply, 2);
  }
  void SetExtra(int slot, int32_t number, const char* value) {
    Settings.extraOptions[slot].number = number;
    CopyText(Settings.extraOptions[slot].value, 128, value);
  }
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

TEST_F(BuildReplyOptionsTest, RenewalIsHalfTheLeaseInWholeMinutes) {
  struct Case {
    int32_t minutes;
    uint32_t lease, renewal;
  };
  const Case cases[] = {{5, 300, 120}, {1, 60, 0}, {2880, 172800, 86400},
                        {-3, uint32_t(-180), uint32_t(-60)},
                        {INT32_MAX, uint32_t(INT32_MAX) * 60u, uint32_t(INT32_MAX / 2) * 60u}};
  for (const Case& c : cases) {
    Settings.leaseMinutes = c.minutes;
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
  CopyText(Settings.bootFile, sizeof Settings.bootFile, path.c_str());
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

TEST_F(BuildReplyOptionsTest, DomainNameAndExtraOptions) {
  CopyText(Settings.domainName, sizeof Settings.domainName, "lab.example");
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
  CopyText(Settings.domainName, sizeof Settings.domainName,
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

TEST(SameSubnet, ComparesTheMaskedBits) {
  const uint32_t mask = ParseAddress("255.255.255.0");
  EXPECT_TRUE(SameSubnet(ParseAddress("192.168.1.1"), ParseAddress("192.168.1.50"), mask));
  EXPECT_FALSE(SameSubnet(ParseAddress("10.0.0.5"), ParseAddress("192.168.1.50"), mask));
  EXPECT_TRUE(SameSubnet(ParseAddress("10.0.0.5"), ParseAddress("172.16.0.9"), 0));
}

}  // namespace
