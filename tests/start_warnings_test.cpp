#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "config/settings_store.h"
#include "core/start_warnings.h"
#include "platform/files.h"
#include "platform/stores.h"
#include "tests/store_support.h"

namespace {

// A good settings file for a host at 10.50.0.1/24: a pool of 50 from .100,
// dotted and number forms, names in any case, a fixed address in dash form.
const std::vector<std::string> kGoodLines = {
    "IP_Pool=10.50.0.100",
    "PoolSize=50",
    "Mask=16777215",
    "DNS=10.50.0.53",
    "Gateway=10.50.0.254",
    "lease (minutes)=60",
    "AddOptionNumber10=0",
    "addoptionvalue10=",
    "02-00-00-00-00-CD=10.50.0.77",
    "02:00:00:00:00:ce=10.50.0.78",
};

// GoogleTest builds a new fixture for each test, so every test starts with a fresh ini folder and
// an empty second store, and nothing one test writes reaches the next.
class StartWarningsTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  CoreSettings settings;
  const std::vector<uint32_t> host = {ParseAddress("10.50.0.1")};

  void SetUp() override {
    // Sets only the path. No ini file exists until a test writes one, which
    // NoSettingsAnywhereIsOneWarning relies on.
    CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
  }

  // The good file with the line of one name replaced, or added.
  void WriteIniWith(const std::string& line) {
    // The name keeps its '=', so "Mask=" cannot match a longer name that starts the same. For a
    // line without '=', find gives npos, npos + 1 wraps to 0 and the name is empty: nothing is
    // replaced.
    const std::string name = line.substr(0, line.find('=') + 1);
    std::string text = "[DHCP]\n";
    bool replaced = false;
    for (const std::string& good : kGoodLines) {
      // The comparison heeds case, although the settings take names in any case. A line must spell
      // its name as kGoodLines does, such as "lease (minutes)=", or it is added as a second entry
      // of that name instead of replacing the first.
      const bool same = !name.empty() && good.compare(0, name.size(), name) == 0;
      text += (same ? line : good) + "\n";
      replaced = replaced || same;
    }
    // Names that the good file lacks, such as "PoolSzie", land here at the end of the [DHCP]
    // section. An empty line adds nothing, so WriteIniWith("") writes the good file as it is.
    if (!replaced && !line.empty()) text += line + "\n";
    sandbox.WriteIni(text);
  }

  // The expected lines with <ini> and <store> put in.
  std::vector<std::string> Expected(std::vector<std::string> lines) {
    // The lines are a copy, so a case table keeps its marks. Only the first occurrence of each
    // mark in a line is replaced, so an expected line may hold <ini> and <store> once each.
    for (std::string& line : lines) {
      for (const auto& [mark, text] :
           {std::pair<std::string, std::string>{"<ini>", sandbox.iniPath()},
            {"<store>", SecondStoreLocation(SettingsKeyPath)}}) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) line.replace(at, mark.size(), text);
      }
    }
    return lines;
  }
};

// The baseline for the tables below: if the good file itself gave a warning, it would turn up in
// their cases too.
TEST_F(StartWarningsTest, AGoodSettingsFileGivesNone) {
  WriteIniWith("");
  EXPECT_EQ(StartWarningsFor(settings, host), std::vector<std::string>{});
}

TEST_F(StartWarningsTest, EachDoubtfulSettingIsNamedWithWhatToChange) {
  struct Case {
    const char* line;  // replaces the good file's line of that name
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"PoolSize=0",
       {"Warning: PoolSize is 0: only clients with a fixed address are served; set "
        "PoolSize to the number of addresses to hand out"}},
      {"IP_Pool=10.51.0.100",
       {"Warning: this host has no address on the pool's subnet 10.51.0.0 with mask "
        "255.255.255.0: its replies name a server address that clients there may not "
        "reach; give this host an address on that subnet, or change IP_Pool and Mask"}},
      {"IP_Pool=10.50.0.1",
       {"Warning: the pool 10.50.0.1 to 10.50.0.50 holds this host's own address "
        "10.50.0.1: a client may be given it; move IP_Pool or shrink PoolSize to leave "
        "it out"}},
      {"IP_Pool=10.50.0.207",
       {"Warning: the pool 10.50.0.207 to 10.50.1.0 holds 10.50.0.255, the broadcast "
        "address of its subnet 10.50.0.0 with mask 255.255.255.0: it is never handed "
        "out; move IP_Pool or shrink PoolSize to leave it out",
        "Warning: the pool 10.50.0.207 to 10.50.1.0 runs past its subnet 10.50.0.0 with "
        "mask 255.255.255.0, which ends at 10.50.0.255: the addresses beyond it are on "
        "another subnet than the replies tell; shrink PoolSize or widen Mask"}},
      {"IP_Pool=10.50.0.206",
       {"Warning: the pool 10.50.0.206 to 10.50.0.255 holds 10.50.0.255, the broadcast "
        "address of its subnet 10.50.0.0 with mask 255.255.255.0: it is never handed "
        "out; move IP_Pool or shrink PoolSize to leave it out"}},
      {"IP_Pool=10.50.0.205", {}},  // .205 to .254, the subnet's last host
      {"IP_Pool=10.50.0.0",
       {"Warning: the pool 10.50.0.0 to 10.50.0.49 holds this host's own address "
        "10.50.0.1: a client may be given it; move IP_Pool or shrink PoolSize to leave "
        "it out",
        "Warning: the pool 10.50.0.0 to 10.50.0.49 holds 10.50.0.0, the network address "
        "of its subnet 10.50.0.0 with mask 255.255.255.0: it is never handed out; move "
        "IP_Pool or shrink PoolSize to leave it out"}},
      {"02-00-00-00-00-CD=10.50.0.1",
       {"Warning: the fixed address 10.50.0.1 of 02:00:00:00:00:CD is this host's own "
        "address: that client would be given it; give 02:00:00:00:00:CD another address"}},
      {"interfaces=eth0", {}},  // a setting of its own, read apart from the record
      {"PoolSzie=50",
       {"Warning: unknown name \"PoolSzie\" in <ini>, section [DHCP]: it is ignored; "
        "correct its spelling or remove it"}},
      {"02:00:00:00:00=10.50.0.79",
       {"Warning: unknown name \"02:00:00:00:00\" in <ini>, section [DHCP]: it is "
        "ignored; correct its spelling or remove it"}},
      // Comments, with or without '=', are no names.
      {";TftpRoot=/srv/tftp", {}},
      {"  # PoolSize=0", {}},
      {"; remember the router", {}},
  };
  for (const Case& c : cases) {
    WriteIniWith(c.line);
    EXPECT_EQ(StartWarningsFor(settings, host), Expected(c.warnings)) << c.line;
  }
}

// The pool of the good file is 10.50.0.100 to 10.50.0.149: a host address
// is warned about from its first address to its last, and no further.
TEST_F(StartWarningsTest, TheHostsOwnAddressIsWarnedAboutInsideThePoolAlone) {
  WriteIniWith("");
  // One address below the pool and one above it: these catch a range check that is off by one at
  // either end.
  for (const char* outside : {"10.50.0.99", "10.50.0.150"})
    EXPECT_EQ(StartWarningsFor(settings, {ParseAddress(outside)}), std::vector<std::string>{})
        << outside;
  // The first and the last address of the pool, 100 + 50 - 1 = 149, both count as inside.
  for (const char* inside : {"10.50.0.100", "10.50.0.149"}) {
    const std::vector<std::string> warnings = StartWarningsFor(settings, {ParseAddress(inside)});
    // Must stop the test when it fails, because the next check reads warnings[0].
    ASSERT_EQ(warnings.size(), 1u) << inside;
    // The colon marks the end of the address, so a longer number that merely starts with the same
    // digits does not match.
    EXPECT_NE(warnings[0].find("holds this host's own address " + std::string(inside) + ":"),
              std::string::npos)
        << warnings[0];
  }
}

// A fixed address that is no address gives its client none; it is named,
// and the other fixed addresses still serve.
TEST_F(StartWarningsTest, AFixedAddressThatIsNoAddressIsNamed) {
  const std::string fix =
      " is not a dotted address: that client gets no fixed address; write it dotted, such "
      "as 192.168.0.50";
  struct Case {
    const char* line;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"00:11:22:33:44:55=10.50.0.90", {}},
      {"00:11:22:33:44:55= 10.50.0.90 ", {}},
      {"00:11:22:33:44:55=10.50.0.500",
       {"Warning: the fixed address \"10.50.0.500\" of 00:11:22:33:44:55 in <ini>, section "
        "[DHCP]" + fix}},
      {"00-11-22-33-44-55=10.50.0",
       {"Warning: the fixed address \"10.50.0\" of 00-11-22-33-44-55 in <ini>, section "
        "[DHCP]" + fix}},
      {"00:11:22:33:44:55=office",
       {"Warning: the fixed address \"office\" of 00:11:22:33:44:55 in <ini>, section "
        "[DHCP]" + fix}},
  };
  for (const Case& c : cases) {
    WriteIniWith(c.line);
    EXPECT_EQ(StartWarningsFor(settings, host), Expected(c.warnings)) << c.line;
    EXPECT_EQ(FixedAssignments(settings).size(), c.warnings.empty() ? 3u : 2u) << c.line;
  }
}

// A lease file that cannot be written keeps the leases in memory only.
TEST_F(StartWarningsTest, ALeaseFileThatCannotBeWrittenIsNamed) {
  // The name extends the ini path, so the folder lies inside the sandbox's own folder and goes
  // when the sandbox is destroyed.
  const std::string folder = sandbox.iniPath() + ".d";
  std::filesystem::create_directories(folder);
  const std::string readOnly = folder + "/read-only.csv";
  // Opening the stream creates the empty file, and the temporary closes it at the end of the
  // statement, before its permissions are cut.
  std::ofstream(readOnly) << "";
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read);
  struct Case {
    std::string file;
    bool warned;
  };
  // The warned cases are three different obstacles: a parent folder that does not exist, a folder
  // where the file should be, and a file without write permission.
  const Case cases[] = {
      {"none", false},
      {folder + "/new.csv", false},  // made at start
      {folder + "/missing/new.csv", true},
      {folder, true},
      {readOnly, true},
  };
  for (const Case& c : cases) {
    // The good file has no LeaseFile entry, so this one is added and the other settings stay free
    // of warnings.
    WriteIniWith("LeaseFile=" + c.file);
    const std::vector<std::string> warnings = StartWarningsFor(settings, host);
    if (!c.warned) {
      EXPECT_EQ(warnings, std::vector<std::string>{}) << c.file;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.file;
    // The text is compared up to the opening parenthesis only; the reason that follows is left
    // open.
    EXPECT_EQ(warnings[0].rfind("Warning: the lease file " + c.file + " cannot be written (", 0),
              0u)
        << warnings[0];
  }
  // Gives write permission back before the sandbox removes its folder: Windows can refuse to
  // delete a read-only file, and the sandbox's destructor ignores such errors.
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

TEST_F(StartWarningsTest, NoSettingsAnywhereIsOneWarning) {
  // Nothing has been written to either store here, and the single line expected shows that the
  // warning about PoolSize 0 does not come on top of this one.
  EXPECT_EQ(StartWarningsFor(settings, host),
            Expected({"Warning: no settings file at <ini> and no settings in <store>: the "
                      "defaults are used and no client is served; write the settings file "
                      "there"}));
  // An ini file, even an empty one, is where a save goes: then the pool's
  // own warning says what is missing.
  sandbox.WriteIni("");
  const std::vector<std::string> warnings = StartWarningsFor(settings, host);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Warning: PoolSize is 0", 0), 0u) << warnings[0];
}

// Wine's registry in the Windows build: a REG_SZ text and a misspelt name.
TEST_F(StartWarningsTest, TheSecondStoreIsCheckedAlike) {
  sandbox.WriteIni("[DHCP]\nPoolSize=50\nDNS=10.50.0.53\n");
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("IP_Pool", "10.50.0.100"),
                        StoreValue::Text("Mask", "255.255.255.0"),
                        StoreValue::Number("Gateway", 16820416),
                        StoreValue::Text("Domain", "lab.test"),
                        StoreValue::Text("02-00-00-00-00-CD", "10.50.0.77"),
                        StoreValue::Text("02-00-00-00-00-CE", "10.50.0.300")}));
  EXPECT_EQ(StartWarningsFor(settings, host),
            Expected({"Warning: unknown name \"Domain\" in <store>: it is ignored; correct "
                      "its spelling or remove it",
                      "Warning: the fixed address \"10.50.0.300\" of 02-00-00-00-00-CE in "
                      "<store> is not a dotted address: that client gets no fixed address; "
                      "write it dotted, such as 192.168.0.50"}));
}

TEST_F(StartWarningsTest, AQuotedTextCannotBreakTheLine) {
  // No ini file is written: settings in the second store alone are enough to avoid the warning
  // about missing settings. The valid PoolSize beside the name with a tab leaves the unknown name
  // as the one thing to warn about.
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("IP_Pool", "10.50.0.100"),
                        StoreValue::Number("PoolSize", 50),
                        StoreValue::Number("Mask", 16777215),
                        StoreValue::Text("Pool\tSize", "50")}));
  const std::vector<std::string> warnings = StartWarningsFor(settings, host);
  ASSERT_EQ(warnings.size(), 1u);
  // The tab, byte 0x09, has to appear as the four visible characters \x09, so a name from the
  // store cannot put a control character into the line.
  EXPECT_NE(warnings[0].find("\"Pool\\x09Size\""), std::string::npos) << warnings[0];
}

// TFTP serves the folder TftpRoot names, and only files inside it: a root
// that is not there, and a BootFile that TFTP would not send, are named.
TEST_F(StartWarningsTest, ATftpRootThatIsNotThereOrABootFileOutsideItIsNamed) {
  const std::string folder = sandbox.iniPath().substr(0, sandbox.iniPath().find_last_of("/\\"));
  const std::string root = folder + "/tftp";
  const std::string outside = folder + "/outside.0";
  struct Case {
    std::string lines;
    std::vector<std::string> warnings;
  };
  const std::string fix =
      ": a client that fetches it gets an error; put the file inside TftpRoot and name it "
      "relative to it";
  const Case cases[] = {
      {"TftpRoot=" + root + "\nTftpTransfers=4\nBootFile=boot.0", {}},
      {"TftpRoot=" + root + "\nBootFile=" + root + "/boot.0", {}},
      {"TftpRoot=" + root, {}},
      {"BootFile=" + outside, {}},  // no TFTP: the file may come from another server
      {"TftpRoot=" + root + "\nBootFileIpxe=http://10.50.0.1/boot.ipxe", {}},  // not for TFTP
      {"TftpRoot=" + root + "/gone\nBootFile=boot.0",
       {"Warning: TftpRoot \"" + root + "/gone\" is not a folder here: every TFTP request is "
        "refused as \"no such file\" until it is; make the folder, or correct TftpRoot"}},
      {"TftpRoot=" + root + "\nBootFile=missing.0",
       {"Warning: BootFile \"missing.0\" is not a file that TFTP serves from TftpRoot \"" +
        root + "\" (no such file)" + fix}},
      {"TftpRoot=" + root + "\nBootFile=" + outside,
       {"Warning: BootFile \"" + outside + "\" is not a file that TFTP serves from TftpRoot \"" +
        root + "\" (an absolute name outside the root)" + fix}},
      {"TftpRoot=" + root + "\nBootFile=../outside.0",
       {"Warning: BootFile \"../outside.0\" is not a file that TFTP serves from TftpRoot \"" +
        root + "\" (\"..\" in the name)" + fix}},
      {"TftpRoot=" + root + "\nBootFile=boot.0\nBootFileBios=boot.0\nBootFileUefi=ipxe.efi\n"
       "BootFileUefi32=../outside.0\nBootFileArm64=a64.efi\nBootFileArm32=a32.efi\n"
       "BootFileIpxe=boot.ipxe",
       {"Warning: BootFileIpxe \"boot.ipxe\" is not a file that TFTP serves from TftpRoot \"" +
            root + "\" (no such file)" + fix,
        "Warning: BootFileUefi \"ipxe.efi\" is not a file that TFTP serves from TftpRoot \"" +
            root + "\" (no such file)" + fix,
        "Warning: BootFileUefi32 \"../outside.0\" is not a file that TFTP serves from TftpRoot "
        "\"" + root + "\" (\"..\" in the name)" + fix,
        "Warning: BootFileArm64 \"a64.efi\" is not a file that TFTP serves from TftpRoot \"" +
            root + "\" (no such file)" + fix,
        "Warning: BootFileArm32 \"a32.efi\" is not a file that TFTP serves from TftpRoot \"" +
            root + "\" (no such file)" + fix}},
  };
  sandbox.WriteIni("[DHCP]\n");
  ASSERT_TRUE(FileExists(folder.c_str()));
  std::filesystem::create_directory(root);
  std::ofstream(root + "/boot.0") << "boot";
  std::ofstream(outside) << "outside";
  for (const Case& c : cases) {
    WriteIniWith(c.lines);
    EXPECT_EQ(StartWarningsFor(settings, host), c.warnings) << c.lines;
  }
  std::filesystem::remove_all(root);
  std::filesystem::remove(outside);
}

// HTTP serves TftpRoot over HttpPort: a port without a root, a name under
// the root without a port, and a URL longer than a reply carries are named.
TEST_F(StartWarningsTest, AnHttpSettingThatServesNothingIsNamed) {
  const std::string folder = sandbox.iniPath().substr(0, sandbox.iniPath().find_last_of("/\\"));
  const std::string root = folder + "/tftp";
  const std::string longName(100, 'a');
  struct Case {
    std::string lines;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"TftpRoot=" + root + "\nHttpPort=8080\nHttpBootFile=boot.efi", {}},
      {"HttpBootFile=http://10.50.0.1/boot.efi", {}},
      {"HttpPort=8080",
       {"Warning: HttpPort 8080 is set but TftpRoot is empty: no HTTP server starts; set "
        "TftpRoot to the folder to serve"}},
      {"TftpRoot=" + root + "\nHttpBootFile=boot.efi",
       {"Warning: HttpBootFile \"boot.efi\" is a name under TftpRoot, but HttpPort is 0: a "
        "UEFI HTTP boot client is told a URL that no server here answers; set HttpPort, or give "
        "HttpBootFile as a URL"}},
      {"TftpRoot=" + root + "\nHttpPort=8080\nHttpBootFile=" + longName,
       {"Warning: HttpBootFile \"" + longName + "\" is not a file that TFTP "
        "serves from TftpRoot \"" + root + "\" (no such file): a client that fetches it gets an "
        "error; put the file inside TftpRoot and name it relative to it",
        "Warning: HttpBootFile \"" + longName + "\" makes a URL of up to 128 characters, more "
        "than the 127 that a reply's file field holds: a client is told it cut short; name a "
        "shorter file"}},
  };
  sandbox.WriteIni("[DHCP]\n");
  std::filesystem::create_directory(root);
  std::ofstream(root + "/boot.efi") << "boot";
  for (const Case& c : cases) {
    WriteIniWith(c.lines);
    EXPECT_EQ(StartWarningsFor(settings, host), c.warnings) << c.lines;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
