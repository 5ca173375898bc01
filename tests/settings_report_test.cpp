/*
 * Checks the settings report word for word against ini files and second stores made for each case.
 * Most tests load an ini file into the fixture's state, have CheckSettings write its text and cut
 * out the lines they need; several then build a reply from the same record, so the report is held
 * to what a client would really receive. The text has a part with the settings and, after a blank
 * line, the warnings, which must be those StartWarnings gives. If a store or value cannot be read,
 * errors take the place of both. The interfaces chosen in place of the setting outlast a load and
 * have to be cleared again.
 */
#include "core/settings_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/dhcp_request.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/interface_choice.h"
#include "config/setting_table.h"
#include "config/settings_store.h"
#include "core/start_warnings.h"
#include "platform/stores.h"
#include "service/reply_options.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Chosen to reach many forms of line at once: slot 1 holds a number, slot 4 a text with a
// placeholder, and slot 7 an option that is refused. The name that is a hardware address makes a
// fixed address, and the interface is one that should not exist on the machine running the test.
const char kGoodLines[] =
    "IP_Pool=10.50.0.100\n"
    "PoolSize=50\n"
    "Mask=255.255.255.0\n"
    "DNS=10.50.0.53\n"
    "Gateway=10.50.0.254\n"
    "DomainName=lab.example\n"
    "Lease (minutes)=60\n"
    "AddOptionNumber1=66\n"
    "AddOptionValue1=0x102\n"
    "AddOptionNumber4=209\n"
    "AddOptionValue4=pxe/$IP$.cfg\n"
    "AddOptionNumber7=53\n"
    "AddOptionValue7=x\n"
    "02-00-00-00-00-CD=10.50.0.77\n"
    "Interfaces=nothere0\n";

class SettingsReportTest : public ServiceTest {
 protected:
  // An empty list takes back the interfaces a test gave in place of the setting. It comes before
  // the base class's teardown, while the fixture is still whole.
  void TearDown() override {
    ChooseInterfaces(state.settings, {});
    ServiceTest::TearDown();
  }

  // The report's lines up to the blank line before the warnings.
  static std::vector<std::string> SettingsLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos && end > at; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }

  // The lease file's default path, beside the sandbox's ini file.
  std::string LeaseFileBeside() const {
    const std::string ini = sandbox.iniPath();
    return ini.substr(0, ini.size() - std::string("pelmora.ini").size()) +
           "pelmora.leases.csv";
  }

  // Returns the first line that begins with the label. Further lines of an entry begin with 18
  // blanks, so a plain label finds only the entry's first line; to reach a later one the label has
  // to include the blanks. When nothing matches, the text returned names the missing label, so a
  // failed comparison shows what was looked for.
  static std::string LineOf(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines)
      if (line.compare(0, label.size(), label) == 0) return line;
    return "(no " + label + " line)";
  }

  // The options of an offer to a client given 10.50.0.120, from the
  // settings as the service loaded them.
  std::map<int, Bytes> OfferOptions() {
    // The request, a discover (type 1), is used as the reply too, and the options are built for an
    // offer (type 2). The client's address must be set before they are built, since $IP$ in an
    // extra option is replaced by it.
    DhcpMessage reply = Request(1, {2, 0, 0, 0, 0, 1}).Build();
    reply.yiaddr = ParseAddress("10.50.0.120");
    return ReplyOptionsOf(reply, BuildReplyOptions(reply, ReadRequest(reply), 2, state.settings.record, "", 0));
  }
};

TEST_F(SettingsReportTest, AGoodFileIsShownAsTheRepliesCarryIt) {
  Load(kGoodLines);
  // The derived values: 50 addresses from .100 end at .149; 60 minutes are 3600 seconds, and the
  // renewal time is half of that. 0x102 is sent as four bytes with the lowest first, 02 01 00 00.
  // Labels fill 18 columns, and further lines of an entry are indented by as much.
  const std::vector<std::string> expected = {
      "Settings file     " + sandbox.iniPath() + " (exists)",
      "Second store      " + SecondStoreLocation(SettingsKeyPath),
      "Proxy DHCP        off (ProxyDhcp=0): this server gives the addresses of its pool",
      "Lease file        " + LeaseFileBeside() + " (does not exist: the start makes it)",
      "Pool              10.50.0.100 to 10.50.0.149 (50 addresses)",
      "Mask              255.255.255.0",
      "Router            10.50.0.254",
      "DNS/WINS          10.50.0.53",
      "Domain name       \"lab.example\"",
      "Boot file         none",
      "Lease time        3600 s (option 51; 60 minutes)",
      "Renewal time      1800 s (options 58 and 59, renewal and rebinding)",
      "Fixed addresses   02:00:00:00:00:CD -> 10.50.0.77",
      "Interfaces        only these, from Interfaces:",
      "                    nothere0 (no such interface here yet)",
      "Extra options     option 66 (slot 1): 4 bytes 02 01 00 00, from \"0x102\"",
      "                  option 209 (slot 4): text \"pxe/$IP$ (the client's address).cfg\"",
      "                  option 53 (slot 7): not sent: option 53 is the message type",
      "TFTP root         none (no TFTP: port 69 stays closed)",
      "HTTP              none (HttpPort 0: no HTTP)",
  };
  EXPECT_EQ(SettingsLines(CheckSettings(state.settings, state.host).text), expected);

  // Each setting is shown by the entry its row names.
  const auto shown = SettingsLines(CheckSettings(state.settings, state.host).text);
  // Goes through the table of settings, so a row added there without a line in the report fails
  // here. The label is padded to the 18 columns and compared with the start of the line found; the
  // text LineOf gives for a missing line cannot match it. The row for the fixed addresses has no
  // name, hence the check in the message.
  for (const SettingDescriptor& row : SettingDescriptors) {
    std::string label = row.check;
    label.resize(18, ' ');
    EXPECT_EQ(LineOf(shown, label).substr(0, 18), label)
        << (row.name ? row.name : "the fixed addresses");
  }

  // What the report says, the reply sends.
  const auto options = OfferOptions();
  EXPECT_EQ(options.at(66), (Bytes{2, 1, 0, 0}));
  // The placeholder the report explains is by now the address of the offer.
  const std::string text = "pxe/10.50.0.120.cfg";
  EXPECT_EQ(options.at(209), Bytes(text.begin(), text.end()));
  // A single byte shows that slot 7 neither replaced the message type nor was added to it.
  EXPECT_EQ(options.at(53), Bytes{2});  // the message type alone
  EXPECT_EQ(options.at(51), NumberBytes(3600));
  EXPECT_EQ(options.at(58), NumberBytes(1800));
}

TEST_F(SettingsReportTest, TheLeaseLinesGiveTheSecondsOfTheReplies) {
  struct Case {
    const char* line;
    const char* lease;
    const char* renewal;
  };
  // The renewal time is half the lease in whole minutes: 5 minutes give 2, so 120 seconds and not
  // 150. One minute would give 0 that way, and 30 seconds are sent. The longest lease gives
  // 35791394 minutes, which is 2147483640 seconds. The empty first line leaves the setting out and
  // shows the default of 2880 minutes.
  const Case cases[] = {
      {"", "Lease time        172800 s (option 51; 2880 minutes)",
       "Renewal time      86400 s (options 58 and 59, renewal and rebinding)"},
      {"Lease (minutes)=5", "Lease time        300 s (option 51; 5 minutes)",
       "Renewal time      120 s (options 58 and 59, renewal and rebinding)"},
      {"Lease (minutes)=1", "Lease time        60 s (option 51; 1 minutes)",
       "Renewal time      30 s (options 58 and 59, renewal and rebinding)"},
      {"Lease (minutes)=71582788", "Lease time        4294967280 s (option 51; 71582788 minutes)",
       "Renewal time      2147483640 s (options 58 and 59, renewal and rebinding)"},
  };
  for (const Case& c : cases) {
    Load(std::string("PoolSize=5\n") + c.line + "\n");
    const auto lines = SettingsLines(CheckSettings(state.settings, state.host).text);
    EXPECT_EQ(LineOf(lines, "Lease time"), c.lease) << c.line;
    EXPECT_EQ(LineOf(lines, "Renewal time"), c.renewal) << c.line;
    const auto options = OfferOptions();
    // Skips the 18 columns of the label, so the text begins with the number; std::stoul then stops
    // at the blank before "s". The options are thus compared with the seconds the report printed
    // and not with a second calculation.
    const std::string lease = LineOf(lines, "Lease time").substr(18);
    const std::string renewal = LineOf(lines, "Renewal time").substr(18);
    EXPECT_EQ(options.at(51), NumberBytes(std::stoul(lease))) << c.line;
    EXPECT_EQ(options.at(58), NumberBytes(std::stoul(renewal))) << c.line;
    EXPECT_EQ(options.at(59), NumberBytes(std::stoul(renewal))) << c.line;
  }
}

TEST_F(SettingsReportTest, InterfacesGivenInPlaceAreShownInsteadOfTheSetting) {
  Load(kGoodLines);
  // One argument with two names: the list is split at the comma, and each name gets a line of its
  // own.
  ChooseInterfaces(state.settings, {"nothere1, nothere2"});
  const auto lines = SettingsLines(CheckSettings(state.settings, state.host).text);
  // The entry starts at index 13, after the thirteen lines from the settings file to the fixed
  // addresses, and takes one line for the heading and one for each of the two names. An entry
  // added above it in the report moves these numbers.
  const std::vector<std::string> shown(lines.begin() + 13, lines.begin() + 16);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Interfaces        only these, given in place of Interfaces:",
                       "                    nothere1 (no such interface here yet)",
                       "                    nothere2 (no such interface here yet)"}));
  // With the list empty the loaded setting counts again, without a new load.
  ChooseInterfaces(state.settings, {});
  EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "Interfaces"),
            "Interfaces        only these, from Interfaces:");
  Load("PoolSize=5\nIP_Pool=10.254.77.10\nMask=255.255.255.0\n");  // off every link here
  EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "Interfaces"),
            "Interfaces        every interface, as Interfaces is not set and none is on the "
            "pool's subnet");
}

TEST_F(SettingsReportTest, EmptyValuesAndAMissingBootFileAreSaidSo) {
  // A path beside the ini file where nothing exists yet; the file is made only further down.
  const std::string boot = sandbox.iniPath() + ".img";
  // Slot 2 has a number too large for an option, and slot 3 a text with a backslash, a blank and a
  // real tab. The report must show the first two as they are and the tab as \x09.
  Load("PoolSize=0\nBootFile=" + boot +
       "\nAddOptionNumber2=300\nAddOptionValue2=x\nAddOptionNumber3=60\n"
       "AddOptionValue3=pxe\\my boot\ta\n");
  auto lines = SettingsLines(CheckSettings(state.settings, state.host).text);
  EXPECT_EQ(LineOf(lines, "Pool"),
            "Pool              none (PoolSize 0: only fixed addresses are served)");
  EXPECT_EQ(LineOf(lines, "Domain name"), "Domain name       none");
  EXPECT_EQ(LineOf(lines, "Boot file"), "Boot file         \"" + boot +
                                            "\" (no such file here: its size, option "
                                            "13, is not sent)");
  EXPECT_EQ(LineOf(lines, "Fixed addresses"), "Fixed addresses   none");
  EXPECT_EQ(LineOf(lines, "Extra options"),
            "Extra options     option 300 (slot 2): not sent: its number must be from 1 to 254");
  // A backslash and a space as they are sent; a control byte cannot break
  // the line.
  EXPECT_EQ(LineOf(lines, "                  option 60"),
            "                  option 60 (slot 3): text \"pxe\\my boot\\x09a\"");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // next check. Nothing is loaded again: the report looks for the boot file each time it is made.
  std::ofstream(boot) << "boot";
  lines = SettingsLines(CheckSettings(state.settings, state.host).text);
  EXPECT_EQ(LineOf(lines, "Boot file"), "Boot file         \"" + boot + "\"");
}

TEST_F(SettingsReportTest, TheLeaseFileLineSaysWhatTheFileHolds) {
  const std::string path = LeaseFileBeside();
  const std::string header =
      "address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,fqdn_rev,"
      "hostname,state,user_context\n";
  // Two leases are written and one is ended by its row with a valid lifetime of 0, so one remains.
  // The last row's address has 300 in it and cannot be read, which makes the one row not read.
  const std::string rows =
      "10.50.0.100,02:00:00:00:00:01,,3600,1700003600,1,0,0,,0,\n"
      "10.50.0.101,02:00:00:00:00:02,,3600,1700003600,1,0,0,,0,\n"
      "10.50.0.101,02:00:00:00:00:02,,0,1700003600,1,0,0,,0,\n"  // ends .101's lease
      "10.50.0.300,02:00:00:00:00:03,,3600,1700003600,1,0,0,,0,\n";
  struct Case {
    const char* setting;   // the LeaseFile line, if any
    bool file;
    std::string contents;
    std::string line;
  };
  // LeaseFile=NONE shows that the word counts in either case, and that a file at the default path
  // is then not looked at. An empty setting means the default path, whose line depends on whether
  // the file is there and what its first line is.
  const Case cases[] = {
      {"LeaseFile=none", false, "", "none: leases are kept in memory only"},
      {"LeaseFile=NONE", true, header, "none: leases are kept in memory only"},
      {"", false, "", path + " (does not exist: the start makes it)"},
      {"", true, "", path + " (exists, 0 leases)"},
      {"", true, "address,nothing\n",
       path + " (exists, but its first line is no header that can be read)"},
      {"", true, header + rows, path + " (exists, 1 lease, 1 rows not read)"},
  };
  for (const Case& c : cases) {
    Load(std::string("PoolSize=5\n") + c.setting + "\n");
    // Each case begins without a file, whatever the one before it left behind.
    std::remove(path.c_str());
    // Binary mode keeps the line ends as written on every platform, and the stream is closed again
    // before the report is made.
    if (c.file) std::ofstream(path, std::ios::binary) << c.contents;
    EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "Lease file"),
              "Lease file        " + c.line)
        << c.setting << " " << c.contents;
  }
  std::remove(path.c_str());
}

TEST_F(SettingsReportTest, TheWarningsFollowAsTheStartGivesThem) {
  struct Case {
    const char* lines;  // of the ini file; null: no ini file
    const char* warning;
  };
  // The fixed address in the third case ends in two capital letters O in place of zeros, so it
  // does not read as an address.
  const Case cases[] = {
      {"PoolSize=0\n", "Warning: PoolSize is 0"},
      {"PoolSzie=50\n", "Warning: unknown name \"PoolSzie\""},
      {"PoolSize=5\n02:00:00:00:00:01=10.50.0.1OO\n",
       "Warning: the fixed address \"10.50.0.1OO\" of 02:00:00:00:00:01"},
      {nullptr, "Warning: no settings file at "},
  };
  for (const Case& c : cases) {
    if (c.lines)
      Load(c.lines);
    else
      sandbox.RemoveIni();
    const SettingsCheck check = CheckSettings(state.settings, state.host);
    EXPECT_TRUE(check.warned) << c.warning;
    // Built from StartWarnings itself, so the report has to end in the same warnings in the same
    // order. The newline at the front is the blank line after the settings, and it also lets the
    // search below find a warning only at the start of a line.
    std::string tail = "\n";
    for (const std::string& warning : StartWarnings(state.settings, state.host)) tail += warning + "\n";
    // Without this a shorter report would make the unsigned subtraction below wrap.
    ASSERT_GE(check.text.size(), tail.size());
    EXPECT_EQ(check.text.substr(check.text.size() - tail.size()), tail);
    EXPECT_NE(tail.find("\n" + std::string(c.warning)), std::string::npos) << tail;
  }
  // Relies on the last case, which removed the ini file.
  EXPECT_NE(CheckSettings(state.settings, state.host).text.find(" (does not exist)\n"), std::string::npos);
}

// A value that cannot be read is named as the start alerts it, in place of
// the settings and the warnings, and the check fails: the start would
// serve nothing.
TEST_F(SettingsReportTest, AValueThatCannotBeReadIsAnErrorInPlaceOfTheSettings) {
  // Two of the four values are unreadable, and both have to be named, so the check may not stop at
  // the first. 1073741824 minutes would be 0 seconds in 32 bits, which is why a plain whole number
  // is refused here.
  Load("IP_Pool=192.168.1.300\nPoolSize=5\nMask=255.255.255.0\nLease (minutes)=1073741824\n");
  const SettingsCheck check = CheckSettings(state.settings, state.host);
  EXPECT_TRUE(check.unreadable);
  const std::string where = sandbox.iniPath() + ", section [DHCP]";
  // Compares the whole text: no line for the sound values such as PoolSize or Mask may appear, and
  // no warning after the errors.
  EXPECT_EQ(check.text,
            "Settings file     " + sandbox.iniPath() + " (exists)\n" +
                "Second store      " + SecondStoreLocation(SettingsKeyPath) + "\n\n" +
                "Error: IP_Pool \"192.168.1.300\" in " + where +
                " is neither a whole number nor a dotted address: nothing is served until it "
                "is corrected; write the address dotted, such as 192.168.0.1\n"
                "Error: Lease (minutes) \"1073741824\" in " + where +
                " is not a whole number of minutes from 1 to 71582788: nothing is served until "
                "it is corrected; write the minutes as a number, such as 1440 for a day\n");
}

// Several DNS servers are told in order, in options 6 and 44 alike.
TEST_F(SettingsReportTest, SeveralDnsServersAreShownInTheirOrder) {
  // A comma with a blank and a blank alone both separate servers; the report writes them all with
  // commas.
  Load("PoolSize=5\nDNS=8.8.8.8, 1.1.1.1 9.9.9.9\n");
  EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "DNS/WINS"),
            "DNS/WINS          8.8.8.8, 1.1.1.1, 9.9.9.9");
  const auto options = OfferOptions();
  const Bytes servers = {8, 8, 8, 8, 1, 1, 1, 1, 9, 9, 9, 9};
  EXPECT_EQ(options.at(6), servers);
  EXPECT_EQ(options.at(44), servers);
}

// With TftpRoot the boot file is sized as the service sizes it: the file
// TFTP sends for its name, from the root.
TEST_F(SettingsReportTest, WithATftpRootTheBootFileIsLookedForThere) {
  const std::string ini = sandbox.iniPath();
  // A folder of its own beside the ini file, so that the ini file is a real file just outside the
  // root.
  const std::string root = ini.substr(0, ini.find_last_of("/\\")) + "/tftp";
  std::filesystem::create_directories(root);
  std::ofstream(root + "/undionly.kpxe") << std::string(1000, 'x');
  struct Case {
    std::string bootFile;
    std::string shown;
  };
  // The third name leads to a file that does exist, the sandbox's ini file, but above the root. It
  // has to be reported like a missing one, since what counts is whether TFTP would send it.
  const Case cases[] = {
      {"undionly.kpxe", "\"undionly.kpxe\""},
      {"missing.kpxe", "\"missing.kpxe\" (TFTP does not serve it from TftpRoot: its size, option "
                       "13, is not sent)"},
      {"../pelmora.ini", "\"../pelmora.ini\" (TFTP does not serve it from TftpRoot: its size, "
                         "option 13, is not sent)"},
  };
  for (const Case& c : cases) {
    Load("PoolSize=5\nTftpRoot=" + root + "\nBootFile=" + c.bootFile + "\n");
    EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "Boot file"),
              "Boot file         " + c.shown)
        << c.bootFile;
    // Built here and not by OfferOptions, because the boot file's size needs the TFTP root and the
    // server's address passed in.
    DhcpMessage reply = Request(1, {2, 0, 0, 0, 0, 1}).Build();
    reply.yiaddr = ParseAddress("10.50.0.120");
    const auto options =
        ReplyOptionsOf(reply, BuildReplyOptions(reply, ReadRequest(reply), 2, state.settings.record, root, ParseAddress("10.50.0.1")));
    // Ties the two together: option 13 must be in the reply exactly when the report does not say
    // that it is not sent.
    EXPECT_EQ(options.count(13), c.shown.find("not sent") == std::string::npos ? 1u : 0u)
        << c.bootFile;
  }
}

// With a setting for a kind of client, each kind that has one is named
// with its file, and BootFile for every other; each is sized as TFTP
// serves it.
TEST_F(SettingsReportTest, EachKindOfClientIsShownTheFileItGets) {
  const std::string ini = sandbox.iniPath();
  const std::string root = ini.substr(0, ini.find_last_of("/\\")) + "/tftp";
  std::filesystem::create_directories(root);
  std::ofstream(root + "/undionly.kpxe") << "bios";
  std::ofstream(root + "/boot.ipxe") << "#!ipxe";
  // Of the three files named, ipxe.efi is not written to the root, so only its line carries the
  // note about the size.
  Load("PoolSize=5\nTftpRoot=" + root +
       "\nBootFile=undionly.kpxe\nBootFileUefi=ipxe.efi\nBootFileIpxe=boot.ipxe\n");
  const std::vector<std::string> lines = SettingsLines(CheckSettings(state.settings, state.host).text);
  // Searches for the whole line, since the lines of the other clients follow it and are read
  // relative to this position.
  const auto at = std::find(lines.begin(), lines.end(),
                            "Boot file         iPXE (BootFileIpxe): \"boot.ipxe\"");
  ASSERT_NE(at, lines.end()) << LineOf(lines, "Boot file");
  // Makes sure that at[1] and at[2] exist before they are read.
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1],
            "                  x64 UEFI (option 93 = 7 or 9) (BootFileUefi): \"ipxe.efi\" (TFTP "
            "does not serve it from TftpRoot: its size, option 13, is not sent)");
  EXPECT_EQ(at[2], "                  every other client (BootFile): \"undionly.kpxe\"");
}

// A store that is there but cannot be read is named, with why, in place of
// the settings and the warnings: the start would serve neither the
// defaults nor the other store's values. Each case has stores of its own.
TEST(SettingsReportUnreadable, AStoreThatCannotBeReadIsNamedInPlaceOfTheSettings) {
  struct Case {
    bool iniUnreadable, storeUnreadable;
  };
  // The three ways in which at least one store is unreadable. In the second the ini file is sound
  // and sets a PoolSize, and still no setting may be shown.
  for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    StoreSandbox sandbox;
    CoreSettings settings;
    HostFacts host;
    // The settings get only the path and are never loaded, so what the report says of the stores
    // comes from CheckSettings reading them itself.
    CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
    sandbox.WriteIni("[DHCP]\nPoolSize=20\n");
    if (c.iniUnreadable) sandbox.PutFolderInPlaceOfIni();
    if (c.storeUnreadable) sandbox.MakeSecondStoreUnreadable();
    const std::string error = StoreSandbox::kUnreadableError;
    const std::string why = " (cannot be read: " + error + ")";
    auto errorLine = [&](const std::string& location) {
      return "Error: the settings could not be read from " + location + ": " + error +
             "; the service does not start until it can read them\n";
    };
    const std::string store = SecondStoreLocation(SettingsKeyPath);
    // The reason stands beside the store in the upper lines and again in an error line below the
    // blank one. A second store that can be read gets its location alone, without a note.
    std::string expected = "Settings file     " + sandbox.iniPath() +
                           (c.iniUnreadable ? why : " (exists)") + "\n" +
                           "Second store      " + store + (c.storeUnreadable ? why : "") +
                           "\n\n";
    // The ini file's error comes first, then the second store's; with both unreadable, both are
    // named.
    if (c.iniUnreadable) expected += errorLine(sandbox.iniPath());
    if (c.storeUnreadable) expected += errorLine(store);
    const SettingsCheck check = CheckSettings(settings, host);
    EXPECT_EQ(check.text, expected);
    EXPECT_TRUE(check.unreadable);
    // A failed read counts as unreadable and not as a warning, because no warnings are worked out
    // from settings that were not read.
    EXPECT_FALSE(check.warned);
  }
}

// The folder TFTP serves, and the transfers it runs at once (1 to 64,
// else 64).
TEST_F(SettingsReportTest, TheTftpRootLineTellsTheFolderAndTheTransfers) {
  const std::string folder = sandbox.iniPath().substr(0, sandbox.iniPath().find_last_of("/\\"));
  struct Case {
    std::string lines;
    std::string shown;
  };
  // A count outside 1 to 64 falls back to 64 and not to the nearest limit: 0 gives 64, not 1. The
  // name in small letters is read like TftpRoot, and a folder that does not exist is still shown,
  // with a note, since the setting itself is valid.
  const Case cases[] = {
      {"TftpRoot=\n", "none (no TFTP: port 69 stays closed)"},
      {"TftpRoot=" + folder + "\n", "\"" + folder + "\", at most 64 transfers at once"},
      {"tftproot=" + folder + "\nTftpTransfers=8\n",
       "\"" + folder + "\", at most 8 transfers at once"},
      {"TftpRoot=" + folder + "\nTftpTransfers=0\n",
       "\"" + folder + "\", at most 64 transfers at once"},
      {"TftpRoot=" + folder + "\nTftpTransfers=65\n",
       "\"" + folder + "\", at most 64 transfers at once"},
      {"TftpRoot=" + folder + "/gone\n",
       "\"" + folder + "/gone\" (no such folder here), at most 64 transfers at once"},
  };
  for (const Case& c : cases) {
    Load("PoolSize=5\n" + c.lines);
    EXPECT_EQ(LineOf(SettingsLines(CheckSettings(state.settings, state.host).text), "TFTP root"),
              "TFTP root         " + c.shown)
        << c.lines;
  }
}

}  // namespace
