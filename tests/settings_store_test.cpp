/*
 * Tests how settings are read from and written to two places: an ini file, and a second store that
 * is the registry on Windows and a store file elsewhere. The fixtures hold a StoreSandbox, and
 * gtest builds a new fixture for each test, so no test sees another's sandbox. The first tests
 * call the ini functions directly. The later ones go through ReadSetting and WriteSetting, where a
 * non-empty ini text wins over the second store and a write goes to the ini file once one exists.
 * Tests of file permissions do their work in a child process that has given up root's rights.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/settings_store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stores.h"
#include "tests/store_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/namespace_support.h"

namespace fs = std::filesystem;
#else
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// True where a rename over the ini file can turn away a reader that opens it at that instant; the
// test of concurrent reads then accepts an empty text as well.
constexpr bool kRenameRefusesReaders = true;
#else
constexpr bool kRenameRefusesReaders = false;
#endif

// The rules of the ini reader and writer hold alike for the platform's own
// private-profile functions (Wine's, in the Windows build) and Linux's.
class IniFileTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  // Reads through a 64-byte buffer, so a longer text comes back as its first 63 characters. A
  // missing name and an empty value both give "", so a test that must tell them apart needs
  // IniReadNames or IniReadSection.
  std::string Read(const char* section, const char* name) {
    char text[64];
    IniReadString(sandbox.iniPath().c_str(), section, name, text, sizeof text);
    return text;
  }
};

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseAndTrimsTheText) {
  // [Other] comes first with its own PoolSize, so a reader that ignored sections would return 1
  // and not 20. The blanks around the name and around the value are both to be dropped, while the
  // one inside "lab x" stays.
  sandbox.WriteIni(
      "[Other]\nPoolSize=1\n[dhcp]\n  poolsize =  20  \nBootFile=\nDomainName=lab x\n");
  EXPECT_EQ(Read("DHCP", "PoolSize"), "20");
  EXPECT_EQ(Read("DHCP", "DomainName"), "lab x");
  EXPECT_EQ(Read("DHCP", "BootFile"), "");
  EXPECT_EQ(Read("DHCP", "Missing"), "");
  EXPECT_EQ(Read("Nowhere", "PoolSize"), "");
  char cut[4];
  // The result counts the characters copied, not those in the file: "lab x" has 5, the 4-byte
  // buffer takes "lab" and the terminator, and 3 is returned. ReadSetting differs here, for it
  // returns the full length of an ini text that it cuts.
  EXPECT_EQ(IniReadString(sandbox.iniPath().c_str(), "DHCP", "DomainName", cut,
                          sizeof cut),
            3u);
  EXPECT_STREQ(cut, "lab");
}

// A text in a matching pair of quotes is read without them, as Wine's
// GetPrivateProfileStringA reads it; every other quote stays. Names keep
// their quotes.
TEST_F(IniFileTest, ReadsATextInAMatchingPairOfQuotesWithoutThem) {
  struct Case {
    const char* written;  // after "name="
    const char* read;
  };
  // 1100 characters are more than either limit met below, 63 for the 64-byte buffer and 1023 for a
  // text in the section's list, so this one case shows the cut in both readers.
  const std::string longText(1100, 'x');
  const std::string longQuoted = "'" + longText + "'";
  const Case cases[] = {
      {"\"a\"", "a"},
      {"'a'", "a"},
      {"\"a'", "\"a'"},
      {"'a\"", "'a\""},
      {"\"a", "\"a"},
      {"a\"", "a\""},
      {"\"\"", ""},
      {"''", ""},
      {"\"", "\""},
      {"\"\"\"", "\""},
      {"\" a \"", " a "},
      {"\"  \"", "  "},
      {"\"a\"b", "\"a\"b"},
      {"\"a\" b", "\"a\" b"},
      {"x\"a\"", "x\"a\""},
      {"\"a\"b\"", "a\"b"},
      {"\"a\" \"b\"", "a\" \"b"},
      {"'\"a\"'", "\"a\""},
      {"  \"a\"  ", "a"},
      {"\t\"a b\"\t", "a b"},
      {"\"a\"\r", "a"},
      {"\"abcdef\"", "abcdef"},
      {longQuoted.c_str(), longText.c_str()},  // the quotes go before the cut
  };
  std::string text = "[DHCP]\n";
  // Each case gets a name from its index, v0 upwards, so the section's list can be compared with
  // the table by position. The two names in quotes are written after them and are therefore the
  // last two entries.
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n)
    text += "v" + std::to_string(n) + "=" + cases[n].written + "\n";
  sandbox.WriteIni(text + "\"Quoted\"=1\n'Single'=2\n");
  const std::vector<IniText> section = IniReadSection(sandbox.iniPath().c_str(), "DHCP");
  ASSERT_EQ(section.size(), sizeof cases / sizeof cases[0] + 2);
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
    const std::string name = "v" + std::to_string(n);
    const std::string read = cases[n].read;
    char text[64];
    EXPECT_EQ(IniReadString(sandbox.iniPath().c_str(), "DHCP", name.c_str(), text,
                            sizeof text),
              read.substr(0, 63).size())
        << cases[n].written;
    EXPECT_EQ(std::string(text), read.substr(0, 63)) << cases[n].written;
    char cut[4];
    IniReadString(sandbox.iniPath().c_str(), "DHCP", name.c_str(), cut, sizeof cut);
    // With room for 3 characters, "abcdef" in quotes must give abc. Cutting first would give the
    // opening quote and ab, and with the closing quote gone the pair could no longer be
    // recognised.
    EXPECT_EQ(std::string(cut), read.substr(0, 3)) << "cut after the quotes go\n"
                                                   << cases[n].written;
    EXPECT_EQ(section[n].text, read.substr(0, 1023))
        << "in the section's list\n" << cases[n].written;
  }
  // Names are matched with their quotes as part of them: "Quoted" in quotes finds the value 1,
  // while the bare Quoted finds nothing.
  EXPECT_EQ(section[section.size() - 2].name, "\"Quoted\"");
  EXPECT_EQ(section.back().name, "'Single'");
  EXPECT_EQ(IniReadNames(sandbox.iniPath().c_str(), "DHCP").back(), "'Single'");
  EXPECT_EQ(Read("DHCP", "\"Quoted\""), "1");
  EXPECT_EQ(Read("DHCP", "Quoted"), "");
  EXPECT_EQ(Read("DHCP", "Single"), "");
}

// A line whose first character that is not a blank is ';' or '#' is a
// comment, with or without an '=': no reader lists it or takes its text.
TEST_F(IniFileTest, CommentLinesAreNeitherNamesNorValues) {
  sandbox.WriteIni(
      "[DHCP]\n;TftpRoot=/srv/tftp\n  ; PoolSize=50\n#BootFile=pxe.0\n\t#x=1\n"
      "; a remark\nPoolSize=20\nDomain;Name=a;b\n");
  const std::vector<std::string> names = IniReadNames(sandbox.iniPath().c_str(), "DHCP");
  // The listing checks two things at once: the comment lines are gone, and a ';' inside a name, as
  // in Domain;Name, does not start a comment.
  EXPECT_EQ(names, (std::vector<std::string>{"PoolSize", "Domain;Name"}));
  const std::vector<IniText> section = IniReadSection(sandbox.iniPath().c_str(), "DHCP");
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[1].text, "a;b") << "a ';' later in a line is the text's";
  EXPECT_EQ(Read("DHCP", "PoolSize"), "20");
  // Asking for the commented name itself, mark included, must find nothing either; otherwise a
  // caller could reach a value that the listing hides.
  EXPECT_EQ(Read("DHCP", ";TftpRoot"), "");
  EXPECT_EQ(Read("DHCP", "; PoolSize"), "");
  EXPECT_EQ(Read("DHCP", "#BootFile"), "");
}

TEST_F(IniFileTest, WritesInPlaceAppendsToTheSectionOrAddsIt) {
  sandbox.WriteIni("[DHCP]\nPoolSize=50\nMask=1\n\n[Other]\nKey=v\n");
  const char* ini = sandbox.iniPath().c_str();
  // The section and the first name are given in another case than the file's, so they must match
  // the existing lines. DNS is not there yet and has to land at the end of [DHCP], before [Other],
  // or it would belong to the wrong section.
  ASSERT_TRUE(IniWriteStrings(ini, "dhcp", {{"POOLSIZE", "20"}, {"DNS", "7"}}));
  ASSERT_TRUE(IniWriteStrings(ini, "New", {{"A", "b"}, {"C", "d"}}));
  EXPECT_EQ(Read("DHCP", "PoolSize"), "20");
  EXPECT_EQ(Read("DHCP", "DNS"), "7");
  EXPECT_EQ(Read("Other", "Key"), "v");
  EXPECT_EQ(Read("New", "A"), "b");
  EXPECT_EQ(Read("New", "C"), "d");
  const std::string text = sandbox.ReadIni();
  EXPECT_LT(text.find("PoolSize=20"), text.find("Mask=1"))
      << "replaced in place, under the name as the file spells it\n" << text;
  EXPECT_LT(text.find("Mask=1"), text.find("DNS=7")) << text;
  EXPECT_LT(text.find("DNS=7"), text.find("[Other]")) << text;
  EXPECT_LT(text.find("Key=v"), text.find("[New]")) << text;
  EXPECT_LT(text.find("A=b"), text.find("C=d")) << "a batch keeps its order\n" << text;
  // The old line must be gone, since a second PoolSize line left behind would make the value
  // depend on which one a reader finds first.
  EXPECT_EQ(text.find("PoolSize=50"), std::string::npos) << text;
}

// A reader that reads the file while a write is under way finds the old
// text or the new, never one half written (the profile functions alone
// write it value by value, each time truncating it first). On Windows a
// reader that opens it in the instant of the rename is refused (a sharing
// violation), and reads nothing.
TEST_F(IniFileTest, AReaderSeesTheOldTextOrTheNewNeverAHalf) {
  // Thirty values in one batch give a writer that saves value by value many intermediate states
  // for the reader to catch, with some lines old and some new.
  std::string before = "[DHCP]\n; the operator's remark\n";
  std::vector<IniText> values;
  for (int n = 1; n <= 30; ++n) {
    before += "Value" + std::to_string(n) + "=old\n";
    values.push_back({"Value" + std::to_string(n), "new" + std::to_string(n)});
  }
  std::atomic<bool> writing{true};
  std::vector<std::string> seen;
  for (int round = 0; round < 5; ++round) {
    sandbox.WriteIni(before);
#ifdef _WIN32
    // Set anew each round because the write ends in a rename: the file that takes the old one's
    // place has to be given the old one's attributes, or the check at the end of the round fails.
    SetFileAttributesA(sandbox.iniPath().c_str(), FILE_ATTRIBUTE_HIDDEN);
#endif
    // The old text is read back through ReadIni instead of reusing the string written, so that
    // both sides of the later comparison come from the same kind of read.
    const std::string old = sandbox.ReadIni();
    // Must be set before the thread starts. The round before left it false, and the reader's loop
    // would then end without a single read.
    writing = true;
    // A reader holds the file only a moment, as the service's do.
    std::thread reader([&] {
      // Only the reader thread touches the list until join returns, so it needs no lock; the flag
      // is the one thing both threads use at the same time, and it is atomic.
      for (; writing; SleepMs(1)) seen.push_back(sandbox.ReadIni());
    });
    const bool written = IniWriteStrings(sandbox.iniPath().c_str(), "DHCP", values);
    // The flag is cleared and the thread joined before the first ASSERT. A failed ASSERT returns
    // from the test, and destroying a thread that is still joinable ends the whole program.
    writing = false;
    reader.join();
    ASSERT_TRUE(written);
    const std::string after = sandbox.ReadIni();
    ASSERT_NE(after.find("Value30=new30"), std::string::npos) << after;
    for (const std::string& text : seen)
      ASSERT_TRUE(text == old || text == after || (kRenameRefusesReaders && text.empty()))
          << text;
    seen.clear();
#ifdef _WIN32
    EXPECT_NE(GetFileAttributesA(sandbox.iniPath().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "the file keeps its attributes";
#endif
  }
  // The name beside the ini file with .tmp added must not exist once the writes are done.
  EXPECT_FALSE(FileExists((sandbox.iniPath() + ".tmp").c_str()));
}

// The section's name listing must hold every name, however long it grows:
// a name missing from it would read as absent.
TEST_F(IniFileTest, ReadsTheLastOfFiveThousandFixedAddresses) {
  std::string text = "[DHCP]\n";
  char line[64];
  for (int n = 1; n <= 5000; ++n) {
    std::snprintf(line, sizeof line, "02:00:00:00:%02X:%02X=10.1.%d.%d\n", n >> 8,
                  n & 0xFF, n >> 8, n & 0xFF);
    text += line;
  }
  sandbox.WriteIni(text);
  char address[20] = {};
  // For a text found in the ini file ReadSetting returns its length, here 11.
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "02:00:00:00:13:88", address, sizeof address,
                        kSettingText, sandbox.iniPath().c_str()),
            std::strlen("10.1.19.136"));
  EXPECT_STREQ(address, "10.1.19.136");
  const auto names = IniReadNames(sandbox.iniPath().c_str(), "DHCP");
  ASSERT_EQ(names.size(), 5000u);
  EXPECT_EQ(names.back(), "02:00:00:00:13:88");
}

// Fixture for the layer that chooses between the two stores. The helpers pass the same key path
// and ini path each time, so where a value goes or comes from depends only on what the test has
// put in the sandbox.
class SettingsStoreTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  // The pointer is used after this call returns, so iniPath has to hand out a reference to a
  // string that the sandbox keeps, not a temporary.
  const char* ini() { return sandbox.iniPath().c_str(); }
  // When the setting is found in neither store, ReadSetting leaves the field alone and the caller
  // gets initial back. A text that is found but is not a number gives 0, so -1 marks a missing
  // value.
  int32_t ReadNumber(const char* name, int32_t initial = -1) {
    int32_t value = initial;
    ReadSetting(SettingsKeyPath, name, &value, 4, kSettingNumber, ini());
    return value;
  }
  void WriteNumber(const char* name, int32_t value) {
    WriteSetting(SettingsKeyPath, name, &value, 4, kSettingNumber, ini());
  }
  void WriteText(const char* name, const char* text) {
    // 128 is the size of a settings field, not the length of the text. The literals passed in are
    // shorter, so the writer has to stop at their terminator.
    WriteSetting(SettingsKeyPath, name, text, 128, kSettingText, ini());
  }
};

TEST_F(SettingsStoreTest, EmptyIniTextFallsBackToTheSecondStore) {
  WriteNumber("PoolSize", 20);  // no ini file yet: goes to the second store
  WriteText("DomainName", "lab.example");
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  sandbox.WriteIni("[DHCP]\nPoolSize=\n");
  // The ini file now exists and names PoolSize, but its text is empty, which counts as not set;
  // the 20 written earlier to the second store is still found.
  EXPECT_EQ(ReadNumber("PoolSize"), 20);

  // Saving an empty domain name writes an empty ini line; the next read
  // takes the second store's text again.
  WriteText("DomainName", "");
  EXPECT_NE(sandbox.ReadIni().find("DomainName="), std::string::npos);
  char domain[128] = "untouched";
  // The result also tells the source: 1 for a value from the second store, whatever its length,
  // against the text's length for one from the ini file. Here "lab.example" comes back with 1, not
  // 11.
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "DomainName", domain, sizeof domain,
                        kSettingText, ini()),
            1u);
  EXPECT_STREQ(domain, "lab.example");
}

// The registry holds a text as it was stored, and so does the store file:
// only the ini file's texts lose their quotes.
TEST_F(SettingsStoreTest, TheSecondStoreKeepsTheQuotesOfItsTexts) {
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("DomainName", "\"lab.example\""),
                        StoreValue::Text("02:00:00:00:00:CD", "'10.50.0.77'")}));
  char domain[128] = {};
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "DomainName", domain, sizeof domain,
                        kSettingText, ini()),
            1u);
  EXPECT_STREQ(domain, "\"lab.example\"");
  // The same quoted text now stands in the ini file, which wins over the second store and loses
  // its quotes on the way, so the result becomes the bare text's length, 11.
  sandbox.WriteIni("[DHCP]\nDomainName=\"lab.example\"\n");
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "DomainName", domain, sizeof domain,
                        kSettingText, ini()),
            std::strlen("lab.example"));
  EXPECT_STREQ(domain, "lab.example");
  char fixed[20] = {};
  ASSERT_TRUE(SecondStoreReadText(SettingsKeyPath, "02:00:00:00:00:CD", fixed, sizeof fixed));
  EXPECT_STREQ(fixed, "'10.50.0.77'");
}

TEST_F(SettingsStoreTest, WritesGoWhollyToTheIniFileWhenItExists) {
  // An empty file is enough to make the ini file the target of writes. The section heading is not
  // there yet and has to be added by the first write.
  sandbox.WriteIni("");
  WriteNumber("IP_Pool", -939415360);
  WriteText("BootFile", "pxelinux.0");
  EXPECT_FALSE(StoreSandbox::SettingsKeyExists());
  const std::string text = sandbox.ReadIni();
  EXPECT_NE(text.find("[DHCP]"), std::string::npos) << text;
  EXPECT_NE(text.find("IP_Pool=-939415360"), std::string::npos) << text;
  EXPECT_NE(text.find("BootFile=pxelinux.0"), std::string::npos) << text;
  EXPECT_EQ(ReadNumber("IP_Pool"), -939415360);
}

TEST_F(SettingsStoreTest, WithoutIniFileTheKeyIsCreatedAndReadBack) {
  EXPECT_FALSE(StoreSandbox::SettingsKeyExists());
  int32_t missing = 77;
  // The third store state besides a found and an empty value: nothing anywhere. The result is 0
  // and the field is not written, so a caller can fill in its default beforehand.
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "PoolSize", &missing, 4,
                        kSettingNumber, ini()),
            0u);
  EXPECT_EQ(missing, 77) << "a value found nowhere leaves the field";
  WriteNumber("Mask", 16777215);
  WriteText("BootFile", "boot.img");
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  EXPECT_EQ(ReadNumber("Mask"), 16777215);
  char text[16] = "old";
  // "boot.img" needs 9 bytes with its terminator and the field is given as 4. The second store
  // refuses such a text whole and leaves "old" in place, while a text from the ini file is cut to
  // fit.
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "BootFile", text, 4, kSettingText,
                        ini()),
            0u)
      << "a value longer than the field is not taken";
  EXPECT_STREQ(text, "old");
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "BootFile", text, sizeof text,
                        kSettingText, ini()),
            1u);
  EXPECT_STREQ(text, "boot.img");
}

TEST_F(SettingsStoreTest, ReadsNumbersAsAtoiWouldWithoutOverflow) {
  sandbox.WriteIni(
      "[DHCP]\nA=192.168.0.1\nB=abc\nC= -5x\nD=99999999999\nE=-99999999999\n"
      "F=+16820416\n");
  EXPECT_EQ(ReadNumber("A"), 192);
  EXPECT_EQ(ReadNumber("B"), 0);
  EXPECT_EQ(ReadNumber("C"), -5);
  EXPECT_EQ(ReadNumber("D"), INT32_MAX);
  EXPECT_EQ(ReadNumber("E"), INT32_MIN);
  EXPECT_EQ(ReadNumber("F"), 16820416);
}

TEST(ReadAddressText, TakesTheNumberFormAndTheDottedFormAsWritten) {
  struct Case {
    const char* text;
    const char* address;
    bool exact;
  };
  // In the number form the lowest byte is the first part of the address: 16820416 is 0x0100A8C0,
  // whose bytes from the low end are 192, 168, 0 and 1. Addresses whose last part is 128 or more
  // come out negative, as -939415360 does for 192.168.1.200. Leading zeros in the dotted form are
  // decimal, so 010 is 10 and not octal 8.
  const Case cases[] = {
      {"16820416", "192.168.0.1", true},
      {"-939415360", "192.168.1.200", true},
      {"+16820416", "192.168.0.1", true},
      {"0", "0.0.0.0", true},
      {"192.168.50.100", "192.168.50.100", true},
      {" 192.168.50.100\t", "192.168.50.100", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"010.001.002.003", "10.1.2.3", true},
      // What is neither is not guessed at.
      {"192abc", "0.0.0.0", false},
      {"16820416 x", "0.0.0.0", false},
      {"abc", "0.0.0.0", false},
      {"-", "0.0.0.0", false},
      {"99999999999", "0.0.0.0", false},
      {"2147483648", "0.0.0.0", false},
      {"192.168.0.256", "0.0.0.0", false},
      {"1.2.3", "0.0.0.0", false},
      {"1.2.3.4.5", "0.0.0.0", false},
      {"1.2.3.4 x", "0.0.0.0", false},
      {"1..2.3", "0.0.0.0", false},
  };
  for (const Case& c : cases) {
    const AddressReading reading = ReadAddressText(c.text);
    EXPECT_STREQ(FormatAddress(reading.address).text, c.address) << c.text;
    EXPECT_EQ(reading.exact, c.exact) << c.text;
  }
  // The lowest 32-bit number is still accepted, while 2147483648, one above the highest, is
  // refused in the table.
  EXPECT_TRUE(ReadAddressText("-2147483648").exact);
}

// The ini text first, else the second store's text (a REG_SZ under Wine) or
// number (a REG_DWORD).
TEST_F(SettingsStoreTest, AStoredSettingIsReadFromWhereverItIsWritten) {
  // Each entry sets up one choice: IP_Pool is empty in the ini file and falls through, DNS stands
  // in both and the ini text wins, Mask and Gateway are only in the second store.
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("IP_Pool", "192.168.50.100"),
                        StoreValue::Number("Mask", 16777215),
                        StoreValue::Text("DNS", "192abc"),
                        StoreValue::Text("Gateway", "16820416")}));
  sandbox.WriteIni("[DHCP]\nIP_Pool=\nDNS=10.0.0.53\n");
  struct Case {
    const char* name;
    bool fromIni;
    bool isNumber;
    const char* text;
  };
  const Case cases[] = {
      {"IP_Pool", false, false, "192.168.50.100"},
#ifdef _WIN32
      {"Mask", false, true, ""},  // a REG_DWORD has no text
#else
      {"Mask", false, false, "16777215"},  // the store file holds texts
#endif
      {"DNS", true, false, "10.0.0.53"},
      {"Gateway", false, false, "16820416"},
  };
  for (const Case& c : cases) {
    const StoredSetting stored = ReadStoredSetting(SettingsKeyPath, c.name, ini());
    EXPECT_TRUE(stored.found) << c.name;
    EXPECT_EQ(stored.fromIni, c.fromIni) << c.name;
    EXPECT_EQ(stored.isNumber, c.isNumber) << c.name;
    EXPECT_EQ(stored.text, c.text) << c.name;
    // The number is compared only where the store reports one; elsewhere the value is in text.
    if (c.isNumber) {
      EXPECT_EQ(stored.number, 16777215) << c.name;
    }
  }
  // With DNS gone from the ini file the second store's 192abc shows through. ReadStoredSetting
  // hands it over unchanged, and it is ReadAddressText that turns it down.
  sandbox.WriteIni("[DHCP]\n");
  const StoredSetting junk = ReadStoredSetting(SettingsKeyPath, "DNS", ini());
  EXPECT_EQ(junk.text, "192abc");
  EXPECT_FALSE(ReadAddressText(junk.text.c_str()).exact);
  EXPECT_FALSE(ReadStoredSetting(SettingsKeyPath, "Missing", ini()).found);
}

TEST_F(SettingsStoreTest, TextsAreCutToTheirField) {
  sandbox.WriteIni("[DHCP]\nBootFile=" + std::string(300, 'b') + "\n");
  char bootFile[256];
  // The field is filled with x first, so a missing terminator or a stale byte inside the text
  // would show up in the comparison.
  std::memset(bootFile, 'x', sizeof bootFile);
  // The result is the length in the file, 300, although only 255 characters and a terminator fit.
  // A result not below the field's size thus means that the text was cut.
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "BootFile", bootFile, sizeof bootFile,
                        kSettingText, ini()),
            300u);
  EXPECT_EQ(std::string(bootFile), std::string(255, 'b'));
}

TEST_F(SettingsStoreTest, AWriteIsNamedByWhereItGoes) {
#ifdef _WIN32
  const std::string second = "HKEY_LOCAL_MACHINE\\SOFTWARE\\QUARVIN\\DHCP";
#else
  // The variable must be set by now, as a std::string cannot be built from a null pointer. Its
  // value is the very location that is expected for a write without an ini file.
  const std::string second = std::getenv("PELMORA_STORE");
#endif
  EXPECT_EQ(SettingsWriteLocation(SettingsKeyPath, ini()), second);
  sandbox.WriteIni("");
  EXPECT_EQ(SettingsWriteLocation(SettingsKeyPath, ini()), sandbox.iniPath());
}

// A store that is there but cannot be read is named with the system's
// words; one that is missing, or can be read, is not. Each case has stores
// of its own.
TEST(UnreadableStores, AStoreThereButUnreadableIsNamedWithWhy) {
  struct Case {
    const char* what;
    bool iniFolder, storeUnreadable, readableStores;
  };
  const Case cases[] = {
      {"both missing", false, false, false},
      {"both there, an empty ini file among them", false, false, true},
      {"a folder in place of the ini file", true, false, true},
      {"the second store unreadable", false, true, false},
      {"both", true, true, false},
  };
  for (const Case& c : cases) {
    StoreSandbox sandbox;
    // The readable stores are made first, so the case with a folder in place of the ini file still
    // has a good second store, and only the ini file may be named.
    if (c.readableStores) {
      sandbox.WriteIni("");
      ASSERT_TRUE(SecondStoreWriteValues(SettingsKeyPath, {StoreValue::Number("PoolSize", 5)}));
    }
    if (c.iniFolder) sandbox.PutFolderInPlaceOfIni();
    if (c.storeUnreadable) sandbox.MakeSecondStoreUnreadable();
    // The lists are compared in order: the ini file comes first, then the second store.
    std::vector<std::string> expected, found;
    if (c.iniFolder)
      expected.push_back(sandbox.iniPath() + ": " + StoreSandbox::kUnreadableError);
    if (c.storeUnreadable)
      expected.push_back(SecondStoreLocation(SettingsKeyPath) + ": " +
                         StoreSandbox::kUnreadableError);
    for (const UnreadableStore& unreadable :
         UnreadableStores(SettingsKeyPath, sandbox.iniPath().c_str()))
      found.push_back(unreadable.location + ": " + unreadable.error);
    EXPECT_EQ(found, expected) << c.what;
  }
}

#ifdef _WIN32
// Another program that holds the ini file open for itself alone: the
// profile functions then read it as an empty file.
TEST_F(SettingsStoreTest, AnIniFileThatAnotherProgramLocksIsUnreadable) {
  sandbox.WriteIni("[DHCP]\nPoolSize=20\n");
  // A share mode of 0 refuses every other open of the file until the handle is closed.
  const HANDLE lock = CreateFileA(ini(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const std::vector<UnreadableStore> unreadable = UnreadableStores(SettingsKeyPath, ini());
  const int32_t poolSize = ReadNumber("PoolSize");
  // Both readings are taken while the lock is held, and the lock is released before the checks,
  // since a failed ASSERT would return with the handle still open.
  CloseHandle(lock);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].location + ": " + unreadable[0].error,
            sandbox.iniPath() + ": Sharing violation.");  // Wine's words
  EXPECT_EQ(poolSize, -1) << "the profile functions read the locked file";
  EXPECT_TRUE(UnreadableStores(SettingsKeyPath, ini()).empty());
  EXPECT_EQ(ReadNumber("PoolSize"), 20);
  // A program that has it open, as an editor does, and lets others read
  // and write it, locks nothing.
  const HANDLE shared = CreateFileA(ini(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(UnreadableStores(SettingsKeyPath, ini()).empty());
  EXPECT_EQ(ReadNumber("PoolSize"), 20);
  CloseHandle(shared);
}
#endif

TEST_F(SettingsStoreTest, ASaveWritesEveryValueOfItsListInOrder) {
  const int32_t size = 25;
  // A SettingValue for a number points at the caller's variable, so size has to live as long as
  // the list is in use.
  const std::vector<SettingValue> values = {
      {"PoolSize", &size, 4, kSettingNumber}, {"BootFile", "pxelinux.0", 256, kSettingText}};
  // The first round has no ini file and saves to the second store; the second round saves to the
  // ini file.
  for (bool withIni : {false, true}) {
    if (withIni) sandbox.WriteIni("");
    ASSERT_TRUE(WriteSettings(SettingsKeyPath, values, ini())) << withIni;
    EXPECT_EQ(ReadNumber("PoolSize"), 25) << withIni;
    char bootFile[32] = {};
    ReadSetting(SettingsKeyPath, "BootFile", bootFile, sizeof bootFile, kSettingText, ini());
    EXPECT_STREQ(bootFile, "pxelinux.0") << withIni;
  }
  // The reads in the second round could also be met by what the first round left in the second
  // store, so the ini file's own text is checked too, along with the order of the list.
  const std::string text = sandbox.ReadIni();
  EXPECT_LT(text.find("PoolSize=25"), text.find("BootFile=pxelinux.0")) << text;
}

#ifndef _WIN32
// Every request may read the ini file, so a pipe in its place must never
// make a reader or a save wait for a writer.
TEST_F(SettingsStoreTest, APipeInPlaceOfTheIniFileIsNeitherReadNorWritten) {
  ASSERT_EQ(mkfifo(ini(), 0666), 0);
  std::atomic<bool> done{false};
  // Both start at the value the test does not expect, so they pass only if the worker's calls
  // really set them.
  uint32_t read = 1;
  bool written = true;
  std::vector<UnreadableStore> unreadable;
  std::thread worker([&] {
    int32_t size = 0;
    unreadable = UnreadableStores(SettingsKeyPath, ini());
    read = ReadSetting(SettingsKeyPath, "PoolSize", &size, 4, kSettingNumber, ini());
    written = WriteSettings(SettingsKeyPath, {{"PoolSize", &size, 4, kSettingNumber}}, ini());
    done = true;
  });
  for (int waited = 0; !done && waited < 5000; waited += 10) SleepMs(10);
  const bool stalled = !done;
  while (!done) {  // a writer that comes and goes lets each stalled open go on
    // Opening a pipe for writing without blocking fails at once when nobody is reading, and
    // otherwise releases a reader stuck in its open. Closing it again gives that reader an end of
    // file. Without this loop a stalled worker could not be joined and the test would hang instead
    // of failing.
    const int writer = open(ini(), O_WRONLY | O_NONBLOCK);
    SleepMs(10);
    if (writer >= 0) close(writer);
  }
  worker.join();
  EXPECT_FALSE(stalled) << "a pipe stalled the store for 5 s";
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].location + ": " + unreadable[0].error,
            sandbox.iniPath() + ": Not a regular file");
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(written);
  // The save fails outright: a pipe counts as an ini file that is there, so the values must not go
  // to the second store unnoticed.
  EXPECT_FALSE(StoreSandbox::SettingsKeyExists());
}

// Root may write any file, so a process of another user tells whether the
// writer heeds what the file allows this process.
class UnprivilegedStoreTest : public SettingsStoreTest {
 protected:
  void SetUp() override {
    const std::string why = RootUnavailable();
    // A skip in SetUp also keeps the test's body from running, so the bodies may take root's
    // rights for granted.
    if (!why.empty()) GTEST_SKIP() << why;
    // The sandbox's folder lets others in; the file is root's.
    chmod(fs::path(ini()).parent_path().c_str(), 0777);
  }
  // In a child process: drops root's rights for good.
  static bool BecomeNobody() {
    // The order matters: the groups and the group id have to change while the process is still
    // root, because it loses the right to change them with the user id. Setting the real,
    // effective and saved ids together leaves none to switch back to.
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
  }
  // Whether a save by nobody succeeded: 1 or 0, none when the child could
  // not drop its rights.
  std::vector<int64_t> SaveAsNobody() {
    return RunInChild([this] {
      // An empty list differs from {0}, so a child that could not drop its rights is not mistaken
      // for a save that was refused.
      if (!BecomeNobody()) return std::vector<int64_t>{};
      const int32_t size = 20;
      return std::vector<int64_t>{
          WriteSettings(SettingsKeyPath, {{"PoolSize", &size, 4, kSettingNumber}}, ini())};
    });
  }
};

TEST_F(UnprivilegedStoreTest, AnIniThisProcessMayNotWriteOrReadFailsTheSave) {
  const std::string before = "[DHCP]\nPoolSize=50\n";
  struct Case {
    const char* what;
    mode_t mode;
  };
  // Mode 0644 lets others read but not write, and 0622 lets them write but not read. Both must
  // fail, as a save has to read the file in order to keep its other lines.
  for (const Case& c : {Case{"not writable", 0644}, Case{"not readable", 0622}}) {
    sandbox.WriteIni(before);
    // chmod sets exactly this mode, whereas a mode given when a file is created is narrowed by the
    // umask.
    ASSERT_EQ(chmod(ini(), c.mode), 0);
    EXPECT_EQ(SaveAsNobody(), std::vector<int64_t>{0}) << c.what;
    EXPECT_EQ(sandbox.ReadIni(), before) << c.what;
    EXPECT_FALSE(StoreSandbox::SettingsKeyExists()) << c.what << ": went to the second store";
  }
  // Root's file that others may write: written over, still root's.
  ASSERT_EQ(chmod(ini(), 0666), 0);
  EXPECT_EQ(SaveAsNobody(), std::vector<int64_t>{1}) << "a file it may write";
  EXPECT_NE(sandbox.ReadIni().find("PoolSize=20"), std::string::npos);
  struct stat info = {};
  ASSERT_EQ(stat(ini(), &info), 0);
  // A file that nobody had created to replace this one would belong to user 65534, so the owner
  // and mode show that the save kept both.
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// Files only root may read, as a service's own user finds them: each is
// named, with the system's words.
TEST_F(UnprivilegedStoreTest, StoresOnlyRootMayReadAreUnreadableToOthers) {
  sandbox.WriteIni("[DHCP]\nPoolSize=50\n");
  ASSERT_TRUE(SecondStoreWriteValues(SettingsKeyPath, {StoreValue::Number("PoolSize", 20)}));
  const std::string folder = fs::path(ini()).parent_path();
  const std::string store = SecondStoreLocation(SettingsKeyPath);
  struct Case {
    const char* what;
    mode_t folderMode, iniMode, storeMode;
    std::vector<int64_t> unreadable;  // 1: the ini file, 2: the store file
  };
  // In the last case both files are readable by their own modes, but a folder with mode 0700
  // cannot be passed through by others, so neither can be reached.
  const Case cases[] = {
      {"both readable", 0777, 0644, 0644, {}},
      {"the ini file root's alone", 0777, 0600, 0644, {1}},
      {"the store file root's alone", 0777, 0644, 0600, {2}},
      {"both in a folder root's alone", 0700, 0644, 0644, {1, 2}},
  };
  for (const Case& c : cases) {
    // The modes do not hold root back, so the parent can still change both files in any case,
    // whatever the folder's mode is.
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(chmod(ini(), c.iniMode), 0);
    ASSERT_EQ(chmod(store.c_str(), c.storeMode), 0);
    const std::vector<int64_t> found = RunInChild([&] {
      std::vector<int64_t> found;
      if (!BecomeNobody()) return found;
      for (const UnreadableStore& unreadable : UnreadableStores(SettingsKeyPath, ini())) {
        const int64_t which =
            unreadable.location == ini() ? 1 : unreadable.location == store ? 2 : 0;
        // The child can only send back numbers, so the location and the error are judged here. A
        // wrong location or other words give 0, which no case expects.
        found.push_back(unreadable.error == "Permission denied" ? which : 0);
      }
      found.push_back(-1);  // the child got this far
      return found;
    });
    std::vector<int64_t> expected = c.unreadable;
    // The closing -1 keeps the case with nothing unreadable from passing when the child failed to
    // drop its rights, since that returns an empty list.
    expected.push_back(-1);
    EXPECT_EQ(found, expected) << c.what;
  }
  chmod(folder.c_str(), 0777);
}
#endif

TEST(ResolveIniPath, PutsTheFileBesideTheProgram) {
  const char s = kPathSeparator;
  // The table writes '|' for the separator, so the same cases serve on each platform.
  auto path = [s](std::string text) {
    for (char& c : text)
      if (c == '|') c = s;
    return text;
  };
  struct Case {
    std::string program, ini;
  };
  // One folder named Release, Debug or Lcc, in any case, is left out when it directly holds the
  // program. Only that one goes, so Release|Debug gives Release, and the name must match whole, so
  // MyDebug stays.
  const Case cases[] = {
      {path("C:|Tools|pelmora.exe"), path("C:|Tools|pelmora.ini")},
      {path("C:|Src|Release|pelmora.exe"), path("C:|Src|pelmora.ini")},
      {path("C:|Src|debug|pelmora.exe"), path("C:|Src|pelmora.ini")},
      {path("C:|Src|Lcc|pelmora.exe"), path("C:|Src|pelmora.ini")},
      {path("C:|Src|Release|Debug|pelmora.exe"), path("C:|Src|Release|pelmora.ini")},
      {path("C:|MyDebug|pelmora.exe"), path("C:|MyDebug|pelmora.ini")},
      {path("D:|pelmora.exe"), path("D:|pelmora.ini")},
      {path("|DEBUG|pelmora"), path("|pelmora.ini")},
      {"pelmora.exe", "pelmora.exepelmora.ini"},
  };
  for (const Case& c : cases) {
    char out[kPathSize];
    EXPECT_EQ(std::string(ResolveIniPathFrom(c.program.c_str(), "pelmora.ini", out)),
              c.ini)
        << c.program;
  }
  char out[kPathSize];
  const std::string real = ResolveIniPath("pelmora.ini", out);
  // Where the test program lies is not known, so only the end is compared: the separator and
  // pelmora.ini make 12 characters. A shorter path would make the subtraction wrap round and
  // substr throw.
  EXPECT_EQ(real.substr(real.size() - 12), path("|pelmora.ini")) << real;
}

}  // namespace
