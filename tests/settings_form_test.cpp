#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/form_controls.h"
#include "config/settings.h"
#include "config/settings_form.h"
#include "config/settings_store.h"
#include "leases/lease_table.h"
#include "service/event_log.h"
#include "service/text.h"
#include "tests/service_fixture.h"

namespace {

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

class SaveSettingsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A pool of 50 from 10.2.0.10, a lease time and option slot 5 that the
    // form does not show.
    Load(AddressLine("IP_Pool", "10.2.0.10") + "PoolSize=50\n" +
         AddressLine("Mask", "255.255.0.0") + "Lease (minutes)=90\n" +
         "AddOptionNumber5=150\nAddOptionValue5=tftp\n");
    window.alerts.clear();
  }
  void Form(int control, const std::string& text) { window.fields[control] = text; }
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const RecordedAlert& alert : window.alerts) texts.push_back(alert.text);
    return texts;
  }
  void HoldLeases(int count) {
    for (int i = count; i > 0; --i) {
      const uint8_t mac[6] = {2, 0, 0, 0, 1, static_cast<uint8_t>(i)};
      const std::string ip = "10.2.0." + std::to_string(9 + i);
      StoreLease(nullptr, ParseAddress(ip.c_str()), mac, 6);
    }
  }
  int Save() { return SaveCommand(window.handle(), kButtonSave, 0); }
};

TEST_F(SaveSettingsTest, AFormWithoutPoolOrMaskIsRefused) {
  struct Case {
    const char* what;
    const char* size;
    const char* start;
    const char* mask;
    std::vector<std::string> alerts;
  };
  const Case cases[] = {
      {"no pool, no start: silent", "0", "0.0.0.0", "255.255.255.0", {}},
      {"empty start", "10", "", "255.255.255.0", {"Bad format for field Address Pool"}},
      {"start that is no address", "10", "10.2.0.x", "255.255.255.0",
       {"Bad format for field Address Pool"}},
      {"no mask", "10", "10.2.0.10", "0.0.0.0", {"Bad format for field Mask"}},
      {"neither", "10", "", "", {"Bad format for field Address Pool", "Bad format for field Mask"}},
  };
  for (const Case& c : cases) {
    window = RecordingWindow();
    Form(kFieldPoolSize, c.size);
    Form(kFieldPoolStart, c.start);
    Form(kFieldMask, c.mask);
    EXPECT_EQ(SaveSettingsFromForm(window.handle()), 0) << c.what;
    EXPECT_EQ(AlertTexts(), c.alerts) << c.what;
    EXPECT_EQ(Settings.poolSize, 50) << c.what;
    EXPECT_TRUE(sandbox.ReadIni().find("PoolSize=50") != std::string::npos) << c.what;
  }
}

TEST_F(SaveSettingsTest, ASavedFormIsInForceAndStoredAndLoadsAgain) {
  Form(kFieldPoolSize, "20");
  Form(kFieldPoolStart, "192.168.5.100");
  Form(kFieldMask, "255.255.255.0");
  Form(kFieldDns, "0.0.0.0");
  Form(kFieldGateway, "");
  Form(kFieldBootFile, std::string(300, 'b'));
  Form(kFieldDomainName, "lab.example");
  Form(kFieldOptionNumber, "66");
  Form(kFieldOptionValue, "$IP$");
  EXPECT_EQ(Save(), 0);
  ASSERT_EQ(AlertTexts(), std::vector<std::string>{"DHCP Configuration has been saved"});
  EXPECT_EQ(window.alerts[0].style, kAlertPlain);

  EXPECT_EQ(Settings.poolSize, 20);
  EXPECT_STREQ(FormatAddress(Settings.poolStart).text, "192.168.5.100");
  EXPECT_EQ(Settings.dns | Settings.gateway, 0u);
  EXPECT_EQ(std::string(Settings.bootFile), std::string(254, 'b'));
  EXPECT_EQ(Leases.capacity, 20);

  const std::string ini = sandbox.ReadIni();
  for (const char* line : {"IP_Pool=1678092480", "PoolSize=20", "DNS=0", "Gateway=0",
                           "Mask=16777215", "DomainName=lab.example",
                           "Lease (minutes)=90", "AddOptionNumber1=66",
                           "AddOptionValue1=$IP$", "AddOptionNumber5=150",
                           "AddOptionValue5=tftp", "AddOptionNumber10=0"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

  const DhcpSettings saved = Settings;
  LoadSettings(window.handle());
  EXPECT_EQ(std::memcmp(&saved, &Settings, sizeof saved), 0) << "a restart loads it";
  EXPECT_EQ(window.fields[kFieldPoolStart], "192.168.5.100");
}

TEST_F(SaveSettingsTest, WithoutAnIniFileTheSaveGoesToTheSecondStore) {
  sandbox.RemoveIni();
  Form(kFieldPoolSize, "30");
  Form(kFieldPoolStart, "192.168.1.200");
  Form(kFieldMask, "255.255.255.0");
  Save();
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  int32_t stored = 0;
  ASSERT_EQ(ReadSetting(SettingsKeyPath, "IP_Pool", &stored, 4, kSettingNumber,
                        IniPath),
            1u);
  EXPECT_EQ(stored, -939415360);
}

TEST_F(SaveSettingsTest, ShrinkingBelowTheLeasesHeldWarnsAndKeepsTheLowest) {
  HoldLeases(30);
  Form(kFieldPoolSize, "20");
  Form(kFieldPoolStart, "10.2.0.10");
  Form(kFieldMask, "255.255.0.0");
  Save();
  EXPECT_EQ(AlertTexts(), (std::vector<std::string>{
                              "Reducing DHCP pool may cause duplicated addresses",
                              "DHCP Configuration has been saved"}));
  EXPECT_EQ(window.alerts[0].style, kAlertWarning);
  ASSERT_EQ(Leases.leaseCount(), 20);
  EXPECT_STREQ(FormatAddress(Leases.at(19)->ip).text, "10.2.0.29");
  EXPECT_EQ(Leases.capacity, 20);
}

TEST_F(SaveSettingsTest, GrowingOrKeepingThePoolKeepsEveryLease) {
  HoldLeases(30);
  LeaseEntry* first = Leases.at(0);
  Form(kFieldPoolSize, "40");
  Form(kFieldPoolStart, "10.2.0.10");
  Form(kFieldMask, "255.255.0.0");
  Save();
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"DHCP Configuration has been saved"});
  EXPECT_EQ(Leases.leaseCount(), 30);
  EXPECT_EQ(Leases.capacity, 40);
  Save();
  EXPECT_EQ(Leases.at(0), first) << "an unchanged size leaves the table alone";
}

TEST_F(SaveSettingsTest, APoolSizeThatIsNoNumberMeansOnlyFixedAddresses) {
  HoldLeases(3);
  for (const char* size : {"abc", "-5", "0", "99999999999"}) {
    window = RecordingWindow();
    Form(kFieldPoolSize, size);
    Form(kFieldPoolStart, "10.2.0.10");
    Form(kFieldMask, "255.255.0.0");
    Save();
    EXPECT_EQ(AlertTexts(),
              (std::vector<std::string>{
                  "DHCP Pool is empty\nDHCP server will only assign\nstatic leases",
                  "DHCP Configuration has been saved"}))
        << size;
    EXPECT_EQ(Settings.poolSize, 0) << size;
    EXPECT_EQ(Leases.leaseCount(), 0) << size;
  }
}

TEST_F(SaveSettingsTest, OnlyTheSaveButtonSaves) {
  Form(kFieldPoolSize, "20");
  Form(kFieldPoolStart, "10.2.0.10");
  Form(kFieldMask, "255.255.0.0");
  EXPECT_EQ(SaveCommand(window.handle(), 1002, 0), 0);
  EXPECT_TRUE(window.alerts.empty());
  EXPECT_EQ(Settings.poolSize, 50);
  EXPECT_EQ(SaveCommand(window.handle(), (1u << 16) | kButtonSave, 0), 0);
  EXPECT_EQ(Settings.poolSize, 20) << "only the low 16 bits name the control";
}

}  // namespace
