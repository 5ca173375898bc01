#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "config/form_fields.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/service_start.h"
#include "leases/lease_table.h"
#include "platform/stores.h"
#include "tests/recording_window.h"
#include "tests/store_support.h"

namespace {

class LoadSettingsTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  RecordingWindow window;
  CoreSettings settings;
  LeaseTable table;
  void SetUp() override {
    CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
  }
  void Load(const std::string& ini) {
    sandbox.WriteIni(ini);
    LoadSettings(window, settings, &window.form);
  }
};

TEST_F(LoadSettingsTest, AnEmptyStoreGivesTheDefaults) {
  window.LogThreshold = 25;
  settings.record.poolSize = 9;  // a leftover that the load must reset
  LoadSettings(window, settings, &window.form);
  SizeLeaseTable(window, settings.record, table);
  EXPECT_EQ(settings.record.poolStart, 0u);
  EXPECT_EQ(settings.record.poolSize, 0);
  EXPECT_EQ(settings.record.mask | settings.record.dns.address[0] | settings.record.gateway, 0u);
  EXPECT_STREQ(settings.record.bootFile, "");
  EXPECT_STREQ(settings.record.domainName, "");
  EXPECT_EQ(settings.record.leaseMinutes, 2880);
  for (const ExtraOption& option : settings.record.extraOptions) {
    EXPECT_EQ(option.number, 0);
    EXPECT_STREQ(option.value, "");
  }
  EXPECT_EQ(table.capacity, 0) << "no table for an empty pool";
  EXPECT_TRUE(window.lines.empty()) << "a missing lease time is not logged";
  EXPECT_EQ(window.form.poolStart, "0.0.0.0");
  EXPECT_EQ(window.form.poolSize, "0");
}

TEST_F(LoadSettingsTest, AddressesAreStoredAsLittleEndianNumbers) {
  Load("[DHCP]\nIP_Pool=16820416\nMask=16777215\nDNS=-939415360\n"
       "Gateway=16777226\nPoolSize=50\nDomainName=lab.example\n"
       "BootFile=pxelinux.0\nAddOptionNumber1=66\nAddOptionValue1=$IP$\n");
  EXPECT_EQ(settings.record.poolStart, ParseAddress("192.168.0.1"));
  EXPECT_EQ(window.form.poolStart, "192.168.0.1");
  EXPECT_EQ(window.form.mask, "255.255.255.0");
  EXPECT_EQ(window.form.dns, "192.168.1.200");
  EXPECT_EQ(window.form.gateway, "10.0.0.1");
  EXPECT_EQ(window.form.poolSize, "50");
  EXPECT_EQ(window.form.bootFile, "pxelinux.0");
  EXPECT_EQ(window.form.domainName, "lab.example");
  EXPECT_EQ(window.form.optionNumber, "66");
  EXPECT_EQ(window.form.optionValue, "$IP$");
  EXPECT_TRUE(SizeLeaseTable(window, settings.record, table));
  EXPECT_EQ(table.capacity, 50);
  EXPECT_EQ(table.leaseCount(), 0);
}

// As people write them, in the ini file or, value by value, in the second
// store (as REG_SZ texts in Wine's registry); nothing is logged by the load.
TEST_F(LoadSettingsTest, DottedAddressesAreReadAsTheAddresses) {
  const std::vector<StoreValue> texts = {
      StoreValue::Text("IP_Pool", "192.168.50.100"), StoreValue::Text("DNS", "192.168.50.53"),
      StoreValue::Text("Mask", "255.255.255.0"), StoreValue::Text("Gateway", "192.168.50.1")};
  for (bool inIni : {true, false}) {
    window = RecordingWindow();
    if (inIni) {
      Load("[DHCP]\nIP_Pool=192.168.50.100\nDNS=192.168.50.53\nMask=255.255.255.0\n"
           "Gateway= 192.168.50.1 \n");
    } else {
      ASSERT_TRUE(SecondStoreWriteValues(SettingsKeyPath, texts));
      Load("[DHCP]\nIP_Pool=\n");
    }
    EXPECT_STREQ(FormatAddress(settings.record.poolStart).text, "192.168.50.100") << inIni;
    EXPECT_STREQ(FormatAddress(settings.record.dns.address[0]).text, "192.168.50.53") << inIni;
    EXPECT_STREQ(FormatAddress(settings.record.mask).text, "255.255.255.0") << inIni;
    EXPECT_STREQ(FormatAddress(settings.record.gateway).text, "192.168.50.1") << inIni;
    EXPECT_EQ(window.form.poolStart, "192.168.50.100") << inIni;
    EXPECT_TRUE(window.lines.empty()) << inIni;
  }
}

// The ini file's quotes, as the Windows reader takes them off: the domain
// name goes out without them, on either platform.
TEST_F(LoadSettingsTest, TextsInQuotesAreReadWithoutThem) {
  Load("[DHCP]\nDomainName=\"lab.example\"\nBootFile= 'pxe boot.0' \n"
       "IP_Pool=\"192.168.0.100\"\nPoolSize='50'\nAddOptionValue1=\"\"\n"
       "02:00:00:00:00:CD=\"10.50.0.77\"\n");
  EXPECT_STREQ(settings.record.domainName, "lab.example");
  EXPECT_STREQ(settings.record.bootFile, "pxe boot.0");
  EXPECT_STREQ(FormatAddress(settings.record.poolStart).text, "192.168.0.100");
  EXPECT_EQ(settings.record.poolSize, 50);
  EXPECT_STREQ(settings.record.extraOptions[0].value, "");
  // FixedAssignments picks out the entries named by a hardware address, so the one line of that
  // kind counts and the other names of the section do not.
  const std::vector<FixedAssignment> fixed = FixedAssignments(settings);
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_STREQ(FormatAddress(fixed[0].address).text, "10.50.0.77");
}

TEST_F(LoadSettingsTest, ReadsAllTenExtraOptionSlots) {
  // Slots are numbered from 1 in the file and from 0 in the record: AddOptionNumber10 lands in
  // extraOptions[9]. A number of 0 does not clear the slot's value.
  Load("[DHCP]\nAddOptionNumber10=252\nAddOptionValue10=http://wpad/\n"
       "AddOptionNumber3=0\nAddOptionValue3=ignored\n");
  EXPECT_EQ(settings.record.extraOptions[9].number, 252);
  EXPECT_STREQ(settings.record.extraOptions[9].value, "http://wpad/");
  EXPECT_EQ(settings.record.extraOptions[2].number, 0);
  EXPECT_STREQ(settings.record.extraOptions[2].value, "ignored");
}

TEST_F(LoadSettingsTest, AnExtraOptionNoReplyCanCarryIsKeptAndLoggedAsNotSent) {
  window.LogThreshold = 1;
  Load("[DHCP]\nAddOptionNumber1=66\nAddOptionValue1=tftp\n"
       "AddOptionNumber2=53\nAddOptionValue2=2\nAddOptionNumber3=0\n"
       "AddOptionValue3=0x1FFFFFFFF\nAddOptionNumber7=255\n"
       "AddOptionNumber9=43\nAddOptionValue9=0x1FFFFFFFF\n"
       "AddOptionNumber4=51\nAddOptionValue4=0x10\nAddOptionNumber5=3\n");
  EXPECT_EQ(window.lines,
            (std::vector<std::string>{
                "Extra option 2 not sent: option 53 is the message type",
                "Extra option 4 not sent: option 51 is the lease time, from Lease (minutes)",
                "Extra option 7 not sent: its number must be from 1 to 254",
                "Extra option 9 not sent: its 0x value does not fit in 32 bits"}));
  EXPECT_EQ(settings.record.extraOptions[1].number, 53);
  EXPECT_EQ(settings.record.extraOptions[6].number, 255);
  EXPECT_EQ(settings.record.extraOptions[8].number, 43);
  EXPECT_STREQ(settings.record.extraOptions[8].value, "0x1FFFFFFFF");

  window.lines.clear();
  window.LogThreshold = 0;
  LoadSettings(window, settings, &window.form);
  EXPECT_TRUE(window.lines.empty()) << "the lines are of level 1";
}

TEST_F(LoadSettingsTest, APoolThatCannotBeSizedAlertsAndAsksToClose) {
  // -5 is no size at all and 2147483647 is the largest a signed 32-bit number holds; both must end
  // alike, with SizeLeaseTable giving false, one alert and one request to close.
  for (const char* size : {"-5", "2147483647"}) {
    // Alerts and close requests add up, so the counts of 1 need a new window for each size.
    window = RecordingWindow();
    Load(std::string("[DHCP]\nPoolSize=") + size + "\n");
    EXPECT_FALSE(SizeLeaseTable(window, settings.record, table));
    ASSERT_EQ(window.alerts.size(), 1u) << size;
    EXPECT_EQ(window.alerts[0].text, "Can not allocate memory");
    EXPECT_EQ(window.alerts[0].caption, "Pelmora");
    EXPECT_EQ(window.alerts[0].style, kAlertError);
    EXPECT_EQ(window.closeRequests, 1);
    EXPECT_FALSE(LeaseTableHasRoom(table, settings.record.poolSize));
    EXPECT_EQ(settings.record.leaseMinutes, 2880) << "the load goes on after the alert";
  }
}

// A store that is there but cannot be read stops the load before it
// begins: nothing of the other store stands in for what it holds, and the
// form stays empty. Each case has stores of its own.
TEST(LoadReadableSettings, AStoreThatCannotBeReadAlertsAndLoadsNothing) {
  for (bool iniUnreadable : {true, false}) {
    StoreSandbox sandbox;
    RecordingWindow window;
    CoreSettings settings;
    CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
    std::string location = SecondStoreLocation(SettingsKeyPath);
    if (iniUnreadable) {
      ASSERT_TRUE(SecondStoreWriteValues(SettingsKeyPath,
                                         {StoreValue::Number("PoolSize", 20),
                                          StoreValue::Text("DomainName", "lab.example")}));
      sandbox.PutFolderInPlaceOfIni();
      location = sandbox.iniPath();
    } else {
      sandbox.WriteIni("[DHCP]\nPoolSize=20\nDomainName=lab.example\n");
      sandbox.MakeSecondStoreUnreadable();
    }
    settings.record.poolSize = 9;  // what the record held: a failed load leaves it
    EXPECT_FALSE(LoadReadableSettings(window, settings)) << iniUnreadable;
    ASSERT_EQ(window.alerts.size(), 1u) << iniUnreadable;
    EXPECT_EQ(window.alerts[0].text, "The settings could not be read from " + location + "\n" +
                                         StoreSandbox::kUnreadableError);
    EXPECT_EQ(window.alerts[0].caption, "Pelmora");
    EXPECT_EQ(window.alerts[0].style, kAlertError);
    EXPECT_EQ(window.closeRequests, 1);
    EXPECT_EQ(settings.record.poolSize, 9) << iniUnreadable;
    EXPECT_EQ(window.formsShown, 0) << iniUnreadable;
  }
  // The control: stores that can be read are loaded by the same step.
  StoreSandbox sandbox;
  RecordingWindow window;
  CoreSettings settings;
  CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
  sandbox.WriteIni("[DHCP]\nPoolSize=20\n");
  EXPECT_TRUE(LoadReadableSettings(window, settings));
  EXPECT_TRUE(window.alerts.empty());
  EXPECT_EQ(window.closeRequests, 0);
  EXPECT_EQ(settings.record.poolSize, 20);
  EXPECT_EQ(window.form.poolSize, "20");
}

// A value that cannot be read is alerted with its store and why, and the
// start goes no further: the console host and the service close; the
// dialog's form shows the stored text, for a Save to mend. The record is
// loaded, each such value at its default.
TEST(LoadReadableSettings, AValueThatCannotBeReadAlertsAndAwaitsASave) {
  StoreSandbox sandbox;
  RecordingWindow window;
  CoreSettings settings;
  CopyText(settings.IniPath, sizeof settings.IniPath, sandbox.iniPath().c_str());
  sandbox.WriteIni("[DHCP]\nIP_Pool=192.168.1.300\nPoolSize=20\nDNS=8.8.8.8, 1.1.1.1\n"
                   "Lease (minutes)=1 day\n");
  EXPECT_FALSE(LoadReadableSettings(window, settings));
  const std::string where = sandbox.iniPath() + ", section [DHCP]";
  ASSERT_EQ(window.alerts.size(), 2u);
  EXPECT_EQ(window.alerts[0].text,
            "IP_Pool \"192.168.1.300\" in " + where +
                " is neither a whole number nor a dotted address: nothing is served until it "
                "is corrected; write the address dotted, such as 192.168.0.1");
  EXPECT_EQ(window.alerts[1].text.rfind("Lease (minutes) \"1 day\" in " + where, 0), 0u)
      << window.alerts[1].text;
  EXPECT_EQ(window.alerts[0].style, kAlertError);
  EXPECT_EQ(window.closeRequests, 1) << "a window without a form closes";
  EXPECT_EQ(window.form.poolStart, "192.168.1.300");
  EXPECT_EQ(window.form.dns, "8.8.8.8, 1.1.1.1");
  EXPECT_EQ(settings.record.poolStart, 0u);
  EXPECT_EQ(settings.record.leaseMinutes, kDefaultLeaseMinutes);
  EXPECT_EQ(settings.record.poolSize, 20);

  // A window with a form waits for its Save in place of the close.
  struct FormWindow : RecordingWindow {
    int awaits = 0;
    void AwaitSettingsSave() override { ++awaits; }
  } dialog;
  EXPECT_FALSE(LoadReadableSettings(dialog, settings));
  EXPECT_EQ(dialog.awaits, 1);
  EXPECT_EQ(dialog.closeRequests, 0);
}

}  // namespace
