#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dhcp_request.h"
#include "base/text.h"
#include "config/settings.h"
#include "service/boot_file_choice.h"
#include "service/reply_options.h"
#include "tests/packets.h"
#include "tests/store_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Option {
  uint8_t code;
  Bytes value;
};

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

DhcpMessage RequestWith(uint8_t type, const std::vector<Option>& options) {
  Request request(type, {2, 0, 0, 0, 0, 1});
  for (const Option& option : options) request.Option(option.code, option.value);
  return request.Build();
}

class BootFileChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&record, 0, sizeof record); }
  void Set(char (DhcpSettings::*field)[256], const char* file) {
    CopyText(record.*field, sizeof(record.*field), file);
  }
  void SetEvery() {
    Set(&DhcpSettings::bootFile, "default.0");
    Set(&DhcpSettings::bootFileBios, "undionly.kpxe");
    Set(&DhcpSettings::bootFileUefi, "ipxe.efi");
    Set(&DhcpSettings::bootFileUefi32, "ipxe32.efi");
    Set(&DhcpSettings::bootFileArm64, "arm64.efi");
    Set(&DhcpSettings::bootFileArm32, "arm32.efi");
    Set(&DhcpSettings::bootFileIpxe, "boot.ipxe");
    Set(&DhcpSettings::httpBootFile, "http.efi");
  }
  DhcpSettings record;
};

struct Case {
  const char* what;
  std::vector<Option> options;
  const char* setting;
  const char* file;
};

const Bytes kIpxeItem = {4, 'i', 'P', 'X', 'E'};

TEST_F(BootFileChoiceTest, EachKindOfClientGetsItsOwnFile) {
  SetEvery();
  const Case cases[] = {
      {"no boot options", {}, "BootFile", "default.0"},
      {"93 = 0", {{93, {0, 0}}}, "BootFileBios", "undionly.kpxe"},
      {"93 = 6", {{93, {0, 6}}}, "BootFileUefi32", "ipxe32.efi"},
      {"93 = 7", {{93, {0, 7}}}, "BootFileUefi", "ipxe.efi"},
      {"93 = 9", {{93, {0, 9}}}, "BootFileUefi", "ipxe.efi"},
      {"93 = 10", {{93, {0, 10}}}, "BootFileArm32", "arm32.efi"},
      {"93 = 11", {{93, {0, 11}}}, "BootFileArm64", "arm64.efi"},
      {"93 = 16, HTTP", {{93, {0, 16}}}, "HttpBootFile", "http.efi"},
      {"93 = 19, ARM64 HTTP", {{93, {0, 19}}}, "HttpBootFile", "http.efi"},
      {"60 HTTPClient, 93 = 16",
       {{60, TextBytes("HTTPClient:Arch:00016:UNDI:003001")}, {93, {0, 16}}}, "HttpBootFile",
       "http.efi"},
      {"60 HTTPClient over 93 = 7", {{60, TextBytes("HTTPClient")}, {93, {0, 7}}},
       "HttpBootFile", "http.efi"},
      {"60 HTTPClien, cut", {{60, TextBytes("HTTPClien")}}, "BootFile", "default.0"},
      {"60 httpclient", {{60, TextBytes("httpclient")}}, "BootFile", "default.0"},
      {"iPXE over HTTP", {{60, TextBytes("HTTPClient")}, {77, TextBytes("iPXE")}},
       "BootFileIpxe", "boot.ipxe"},
      {"93 = 0x0107", {{93, {1, 7}}}, "BootFile", "default.0"},
      {"93 lists 7 then 0", {{93, {0, 7, 0, 0}}}, "BootFileUefi", "ipxe.efi"},
      {"93 of one byte", {{93, {7}}}, "BootFile", "default.0"},
      {"60 arch 7", {{60, TextBytes("PXEClient:Arch:00007:UNDI:003016")}}, "BootFileUefi",
       "ipxe.efi"},
      {"60 arch 0", {{60, TextBytes("PXEClient:Arch:00000:UNDI:002001")}}, "BootFileBios",
       "undionly.kpxe"},
      {"60 arch 9, no UNDI", {{60, TextBytes("PXEClient:Arch:00009")}}, "BootFileUefi",
       "ipxe.efi"},
      {"60 arch 11", {{60, TextBytes("PXEClient:Arch:00011:UNDI:003000")}}, "BootFileArm64",
       "arm64.efi"},
      {"60 of four digits", {{60, TextBytes("PXEClient:Arch:0007")}}, "BootFile", "default.0"},
      {"60 not digits", {{60, TextBytes("PXEClient:Arch:0000x")}}, "BootFile", "default.0"},
      {"60 PXEClient alone", {{60, TextBytes("PXEClient")}}, "BootFile", "default.0"},
      {"60 of another vendor", {{60, TextBytes("MSFT 5.0")}}, "BootFile", "default.0"},
      {"93 over 60", {{93, {0, 0}}, {60, TextBytes("PXEClient:Arch:00007")}}, "BootFileBios",
       "undionly.kpxe"},
      {"93 of one byte, then 60", {{93, {7}}, {60, TextBytes("PXEClient:Arch:00006")}},
       "BootFileUefi32", "ipxe32.efi"},
      {"77 plain iPXE", {{93, {0, 0}}, {77, TextBytes("iPXE")}}, "BootFileIpxe", "boot.ipxe"},
      {"77 one item iPXE", {{93, {0, 7}}, {77, kIpxeItem}}, "BootFileIpxe", "boot.ipxe"},
      {"77 iPXE second item", {{77, {3, 'l', 'a', 'b', 4, 'i', 'P', 'X', 'E'}}},
       "BootFileIpxe", "boot.ipxe"},
      {"77 another class", {{93, {0, 7}}, {77, TextBytes("iPXE2")}}, "BootFileUefi",
       "ipxe.efi"},
      {"77 in lower case", {{93, {0, 7}}, {77, TextBytes("ipxe")}}, "BootFileUefi", "ipxe.efi"},
      {"77 item past its end", {{93, {0, 0}}, {77, {9, 'i', 'P', 'X', 'E'}}}, "BootFileBios",
       "undionly.kpxe"},
      // The byte after the cut item is the next option's code, an "E".
      {"77 item cut short", {{93, {0, 0}}, {77, {4, 'i', 'P', 'X'}}, {'E', {}}}, "BootFileBios",
       "undionly.kpxe"},
      {"175 present", {{93, {0, 7}}, {175, {177, 5, 1, 0x80, 0x86, 0x10, 0x0e}}},
       "BootFileIpxe", "boot.ipxe"},
      {"175 empty", {{175, {}}}, "BootFileIpxe", "boot.ipxe"},
  };
  for (const Case& c : cases) {
    const BootFileChoice choice = ChooseBootFile(ReadRequest(RequestWith(1, c.options)), record);
    EXPECT_STREQ(choice.setting, c.setting) << c.what;
    EXPECT_STREQ(choice.file, c.file) << c.what;
  }
}

// A BOOTP request has no options to read: BootFile.
TEST_F(BootFileChoiceTest, ABootpRequestGetsBootFile) {
  SetEvery();
  const BootFileChoice choice = ChooseBootFile(ReadRequest(RequestWith(0, {})), record);
  EXPECT_STREQ(choice.setting, "BootFile");
}

// An empty setting is passed over for the next that applies.
TEST_F(BootFileChoiceTest, AnEmptySettingFallsToTheNext) {
  Set(&DhcpSettings::bootFile, "undionly.kpxe");
  Set(&DhcpSettings::bootFileUefi, "ipxe.efi");
  const Case cases[] = {
      {"iPXE on x64 UEFI", {{93, {0, 7}}, {77, TextBytes("iPXE")}}, "BootFileUefi", "ipxe.efi"},
      {"iPXE on BIOS", {{93, {0, 0}}, {175, {1}}}, "BootFile", "undionly.kpxe"},
      {"BIOS", {{93, {0, 0}}}, "BootFile", "undionly.kpxe"},
      {"HTTP boot, no HttpBootFile", {{60, TextBytes("HTTPClient")}, {93, {0, 16}}}, "BootFile",
       "undionly.kpxe"},
  };
  for (const Case& c : cases) {
    const BootFileChoice choice = ChooseBootFile(ReadRequest(RequestWith(1, c.options)), record);
    EXPECT_STREQ(choice.setting, c.setting) << c.what;
    EXPECT_STREQ(choice.file, c.file) << c.what;
  }
}

// The reply's file field and its option 13 both name the chosen file.
TEST_F(BootFileChoiceTest, TheReplyNamesAndSizesTheChosenFile) {
  StoreSandbox sandbox;
  const std::filesystem::path root =
      std::filesystem::path(sandbox.iniPath()).parent_path() / "tftp";
  std::filesystem::create_directories(root);
  std::ofstream(root / "undionly.kpxe", std::ios::binary) << std::string(100, 'b');
  std::ofstream(root / "ipxe.efi", std::ios::binary) << std::string(1024, 'u');
  Set(&DhcpSettings::bootFile, "undionly.kpxe");
  Set(&DhcpSettings::bootFileUefi, "ipxe.efi");
  Set(&DhcpSettings::bootFileIpxe, "missing.ipxe");
  struct Reply {
    std::vector<Option> options;
    const char* file;
    Bytes blocks;  // empty: no option 13
  };
  const Reply replies[] = {
      {{{93, {0, 0}}}, "undionly.kpxe", {0, 1}},
      {{{93, {0, 7}}}, "ipxe.efi", {0, 3}},
      {{{77, TextBytes("iPXE")}}, "missing.ipxe", {}},
  };
  for (const Reply& r : replies) {
    DhcpMessage reply = RequestWith(1, r.options);
    reply.yiaddr = ParseAddress("10.1.0.50");
    const int32_t length = BuildReplyOptions(reply, ReadRequest(reply), 2, record, root.string(), 0);
    EXPECT_STREQ(reply.file, r.file);
    const auto options = ReplyOptionsOf(reply, length);
    EXPECT_EQ(options.count(13) ? options.at(13) : Bytes{}, r.blocks) << r.file;
  }
}

// A UEFI HTTP boot client takes only an offer that carries option 60
// "HTTPClient" and a URL as its file; a name under the root becomes the
// URL of this host's HTTP server, sized as the file it serves.
TEST_F(BootFileChoiceTest, AnHttpBootClientIsToldAUrlAndHttpClient) {
  StoreSandbox sandbox;
  const std::filesystem::path root =
      std::filesystem::path(sandbox.iniPath()).parent_path() / "tftp";
  std::filesystem::create_directories(root / "efi");
  std::ofstream(root / "efi" / "boot x64.efi", std::ios::binary) << std::string(1024, 'h');
  Set(&DhcpSettings::bootFile, "undionly.kpxe");
  record.httpPort = 8080;
  const std::vector<Option> http = {{60, TextBytes("HTTPClient:Arch:00016:UNDI:003001")},
                                    {93, {0, 16}}};
  struct Reply {
    const char* setting;
    std::vector<Option> options;
    const char* file;
    Bytes blocks;       // empty: no option 13
    Bytes vendorClass;  // empty: no option 60
  };
  const Reply replies[] = {
      {"efi\\boot x64.efi", http, "http://10.1.0.1:8080/efi/boot%20x64.efi", {0, 3},
       TextBytes("HTTPClient")},
      {"http://boot.example/x.efi", http, "http://boot.example/x.efi", {}, TextBytes("HTTPClient")},
      {"efi/boot x64.efi", {{93, {0, 7}}}, "undionly.kpxe", {}, {}},
  };
  for (const Reply& r : replies) {
    Set(&DhcpSettings::httpBootFile, r.setting);
    DhcpMessage reply = RequestWith(1, r.options);
    reply.yiaddr = ParseAddress("10.1.0.50");
    const int32_t length = BuildReplyOptions(reply, ReadRequest(reply), 2, record, root.string(),
                                             ParseAddress("10.1.0.1"));
    EXPECT_STREQ(reply.file, r.file);
    const auto options = ReplyOptionsOf(reply, length);
    EXPECT_EQ(options.count(13) ? options.at(13) : Bytes{}, r.blocks) << r.file;
    EXPECT_EQ(options.count(60) ? options.at(60) : Bytes{}, r.vendorClass) << r.file;
  }
  record.httpPort = 80;
  EXPECT_EQ(HttpBootUrl("ipxe.efi", ParseAddress("10.1.0.1"), 80), "http://10.1.0.1/ipxe.efi");
}

}  // namespace
