#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings_store.h"
#include "platform/platform.h"
#include "tests/store_support.h"

namespace {

// The rules of the ini reader and writer hold alike for the platform's own
// private-profile functions (Wine's, in the Windows build) and Linux's.
class IniFileTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  std::string Read(const char* section, const char* name) {
    char text[64];
    IniReadString(sandbox.iniPath().c_str(), section, name, text, sizeof text);
    return text;
  }
};

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseAndTrimsTheText) {
  sandbox.WriteIni(
      "[Other]\nPoolSize=1\n[dhcp]\n  poolsize =  20  \nBootFile=\nDomainName=lab x\n");
  EXPECT_EQ(Read("DHCP", "PoolSize"), "20");
  EXPECT_EQ(Read("DHCP", "DomainName"), "lab x");
  EXPECT_EQ(Read("DHCP", "BootFile"), "");
  EXPECT_EQ(Read("DHCP", "Missing"), "");
  EXPECT_EQ(Read("Nowhere", "PoolSize"), "");
  char cut[4];
  EXPECT_EQ(IniReadString(sandbox.iniPath().c_str(), "DHCP", "DomainName", cut,
                          sizeof cut),
            3u);
  EXPECT_STREQ(cut, "lab");
}

TEST_F(IniFileTest, WritesInPlaceAppendsToTheSectionOrAddsIt) {
  sandbox.WriteIni("[DHCP]\nPoolSize=50\nMask=1\n\n[Other]\nKey=v\n");
  const char* ini = sandbox.iniPath().c_str();
  ASSERT_TRUE(IniWriteString(ini, "dhcp", "POOLSIZE", "20"));
  ASSERT_TRUE(IniWriteString(ini, "DHCP", "DNS", "7"));
  ASSERT_TRUE(IniWriteString(ini, "New", "A", "b"));
  EXPECT_EQ(Read("DHCP", "PoolSize"), "20");
  EXPECT_EQ(Read("DHCP", "DNS"), "7");
  EXPECT_EQ(Read("Other", "Key"), "v");
  EXPECT_EQ(Read("New", "A"), "b");
  const std::string text = sandbox.ReadIni();
  EXPECT_LT(text.find("PoolSize=20"), text.find("Mask=1"))
      << "replaced in place, under the name as the file spells it\n" << text;
  EXPECT_LT(text.find("Mask=1"), text.find("DNS=7")) << text;
  EXPECT_LT(text.find("DNS=7"), text.find("[Other]")) << text;
  EXPECT_LT(text.find("Key=v"), text.find("[New]")) << text;
  EXPECT_EQ(text.find("PoolSize=50"), std::string::npos) << text;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  const char* ini() { return sandbox.iniPath().c_str(); }
  int32_t ReadNumber(const char* name, int32_t initial = -1) {
    int32_t value = initial;
    ReadSetting(SettingsKeyPath, name, &value, 4, kSettingNumber, ini());
    return value;
  }
  void WriteNumber(const char* name, int32_t value) {
    WriteSetting(SettingsKeyPath, name, &value, 4, kSettingNumber, ini());
  }
  void WriteText(const char* name, const char* text) {
    WriteSetting(SettingsKeyPath, name, text, 128, kSettingText, ini());
  }
};

TEST_F(SettingsStoreTest, EmptyIniTextFallsBackToTheSecondStore) {
  WriteNumber("PoolSize", 20);  // no ini file yet: goes to the second store
  WriteText("DomainName", "lab.example");
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  sandbox.WriteIni("[DHCP]\nPoolSize=\n");
  EXPECT_EQ(ReadNumber("PoolSize"), 20);

  // Saving an empty domain name writes an empty ini line; the next read
  // takes the second store's text again.
  WriteText("DomainName", "");
  EXPECT_NE(sandbox.ReadIni().find("DomainName="), std::string::npos);
  char domain[128] = "untouched";
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "DomainName", domain, sizeof domain,
                        kSettingText, ini()),
            1u);
  EXPECT_STREQ(domain, "lab.example");
}

TEST_F(SettingsStoreTest, WritesGoWhollyToTheIniFileWhenItExists) {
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
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "PoolSize", &missing, 4,
                        kSettingNumber, ini()),
            0u);
  EXPECT_EQ(missing, 77) << "a value found nowhere leaves the field";
  WriteNumber("Mask", 16777215);
  WriteText("BootFile", "boot.img");
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  EXPECT_EQ(ReadNumber("Mask"), 16777215);
  char text[16] = "old";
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

TEST_F(SettingsStoreTest, TextsAreCutToTheirField) {
  sandbox.WriteIni("[DHCP]\nBootFile=" + std::string(300, 'b') + "\n");
  char bootFile[256];
  std::memset(bootFile, 'x', sizeof bootFile);
  EXPECT_EQ(ReadSetting(SettingsKeyPath, "BootFile", bootFile, sizeof bootFile,
                        kSettingText, ini()),
            300u);
  EXPECT_EQ(std::string(bootFile), std::string(255, 'b'));
}

TEST(ResolveIniPath, PutsTheFileBesideTheProgram) {
  const char s = kPathSeparator;
  auto path = [s](std::string text) {
    for (char& c : text)
      if (c == '|') c = s;
    return text;
  };
  struct Case {
    std::string program, ini;
  };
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
  EXPECT_EQ(real.substr(real.size() - 12), path("|pelmora.ini")) << real;
}

}  // namespace
