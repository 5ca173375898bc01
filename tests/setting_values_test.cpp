// The values that must read whole, against a real ini file and second
// store: what each reads as, and the words of each that does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/stores.h"
#include "tests/store_support.h"

namespace {

// The framework builds this fixture anew for each test, sandbox included. The defaults taken in
// ExpectReads count on that: with the ini gone, a value left in the second store would be read in
// their place.
class SettingValuesTest : public ::testing::Test {
 protected:
  StoreSandbox sandbox;
  const char* ini() const { return sandbox.iniPath().c_str(); }
  // The place as the alerts word it for a value from the ini file; a value from the second store
  // is placed by SecondStoreLocation instead.
  std::string Location() const { return sandbox.iniPath() + ", section [DHCP]"; }
};

// How the record reads one line, and whether the stores list it as a value
// that cannot be read.
struct Case {
  const char* line;
  const char* read;  // the record's field after the read; null: unreadable
};

// Runs each case as an ini file with that one line under [DHCP]. A readable line must show in the
// record and leave the list of unreadable values empty; an unreadable one must leave the field at
// its default and be listed once, under name. The lambdas passed as field must capture nothing, or
// they would not convert to this function pointer.
void ExpectReads(const StoreSandbox& sandbox, const char* name, const Case* cases, size_t count,
                 std::string (*field)(const DhcpSettings&)) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    sandbox.WriteIni(std::string("[DHCP]\n") + c.line + "\n");
    DhcpSettings record;
    ReadSettingsRecord(sandbox.iniPath().c_str(), &record);
    // Taken while the ini still holds the line, because the null branch removes the file before it
    // looks at this list.
    const std::vector<UnreadableValue> unreadable = UnreadableValues(sandbox.iniPath().c_str());
    if (c.read != nullptr) {
      EXPECT_EQ(field(record), c.read) << c.line;
      EXPECT_TRUE(unreadable.empty()) << c.line;
      continue;
    }
    DhcpSettings defaults;
    sandbox.RemoveIni();
    // With the ini gone this read yields the defaults, so the test needs no copy of them.
    ReadSettingsRecord(sandbox.iniPath().c_str(), &defaults);
    EXPECT_EQ(field(record), field(defaults)) << c.line << ": the default stays, not a guess";
    // The index below needs the one element, hence ASSERT; a failure here also ends the cases that
    // remain.
    ASSERT_EQ(unreadable.size(), 1u) << c.line;
    EXPECT_STREQ(unreadable[0].name, name) << c.line;
  }
}

TEST_F(SettingValuesTest, AnAddressReadsWholeOrNotAtAll) {
  const Case cases[] = {
      {"IP_Pool=192.168.1.30", "192.168.1.30"},
      {"IP_Pool= 192.168.1.30\t", "192.168.1.30"},
      {"IP_Pool=16820416", "192.168.0.1"},
      {"IP_Pool=-939415360", "192.168.1.200"},
      {"IP_Pool=192.168.1.300", nullptr},
      {"IP_Pool=192abc", nullptr},
      {"IP_Pool=16820416 x", nullptr},
      {"IP_Pool=1.2.3", nullptr},
      {"IP_Pool=1.2.3.4,5.6.7.8", nullptr},  // a list is DNS's alone
  };
  ExpectReads(sandbox, "IP_Pool", cases, sizeof cases / sizeof cases[0],
              [](const DhcpSettings& r) { return std::string(FormatAddress(r.poolStart).text); });
}

// Blanks may stand around a comma or separate by themselves, but an empty place before, between or
// after commas spoils the whole value: the good addresses beside it are not kept.
TEST_F(SettingValuesTest, DnsTakesOneAddressOrUpToFourDotted) {
  const Case cases[] = {
      {"DNS=8.8.8.8", "8.8.8.8"},
      {"DNS=16820416", "192.168.0.1"},  // a single number keeps its meaning
      {"DNS=8.8.8.8,1.1.1.1", "8.8.8.8 1.1.1.1"},
      {"DNS=8.8.8.8, 1.1.1.1", "8.8.8.8 1.1.1.1"},
      {"DNS=8.8.8.8 1.1.1.1", "8.8.8.8 1.1.1.1"},
      {"DNS= 8.8.8.8 ,\t1.1.1.1 ", "8.8.8.8 1.1.1.1"},
      {"DNS=10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4", "10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4"},
      {"DNS=10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5", nullptr},
      {"DNS=8.8.8.8,,1.1.1.1", nullptr},
      {"DNS=8.8.8.8,", nullptr},
      {"DNS=,8.8.8.8", nullptr},
      {"DNS=8.8.8.8,16820416", nullptr},  // the number form stands alone
      {"DNS=8.8.8.8;1.1.1.1", nullptr},
      {"DNS=8.8.8.8,1.1.1.300", nullptr},
  };
  ExpectReads(sandbox, "DNS", cases, sizeof cases / sizeof cases[0],
              [](const DhcpSettings& r) { return DottedDnsServers(r.dns, " "); });
}

// The seconds of a reply are 32 bits: 71582788 minutes is the most that
// fits, and 1073741824 minutes would wrap to 0 s.
TEST_F(SettingValuesTest, ALeaseIsAWholeNumberOfMinutesFromOneTo71582788) {
  // 71582788 minutes are 4294967280 s, 15 below the 32-bit limit; one minute more makes
  // 4294967340. An empty value is not an unreadable one: it leaves the default of 2880 and is not
  // listed.
  const Case cases[] = {
      {"Lease (minutes)=1", "1"},
      {"Lease (minutes)= 1440 ", "1440"},
      {"Lease (minutes)=+60", "60"},
      {"Lease (minutes)=71582788", "71582788"},
      {"Lease (minutes)=", "2880"},  // empty: not set
      {"Lease (minutes)=1 day", nullptr},
      {"Lease (minutes)=1440 min", nullptr},
      {"Lease (minutes)=0", nullptr},
      {"Lease (minutes)=-5", nullptr},
      {"Lease (minutes)=71582789", nullptr},
      {"Lease (minutes)=1073741824", nullptr},
      {"Lease (minutes)=99999999999", nullptr},
  };
  ExpectReads(sandbox, "Lease (minutes)", cases, sizeof cases / sizeof cases[0],
              [](const DhcpSettings& r) { return std::to_string(r.leaseMinutes); });
}

TEST_F(SettingValuesTest, EachValueThatDoesNotReadIsNamedWithItsStoreAndWhy) {
  // The ini written below sets neither of these two names, so their values come from this store
  // and must be reported with its location.
  ASSERT_TRUE(SecondStoreWriteValues(SettingsKeyPath,
                                     {StoreValue::Number("Lease (minutes)", 0),
                                      StoreValue::Text("Gateway", "10.0.0.1 x")}));
  sandbox.WriteIni("[DHCP]\nIP_Pool=192.168.1.300\nDNS=8.8.8.8,1.1.1.1,\nMask=255.255.255.0\n");
  const std::string store = SecondStoreLocation(SettingsKeyPath);
  std::vector<std::string> alerts, reasons;
  for (const UnreadableValue& value : UnreadableValues(ini())) {
    alerts.push_back(UnreadableValueAlert(value));
    reasons.push_back(UnreadableValueReason(value));
  }
  // Gateway comes before the lease although it was stored after it, so the list does not follow
  // the order of writing. Mask reads well and is absent.
  EXPECT_EQ(alerts,
            (std::vector<std::string>{
                "IP_Pool \"192.168.1.300\" in " + Location() +
                    " is neither a whole number nor a dotted address: nothing is served until "
                    "it is corrected; write the address dotted, such as 192.168.0.1",
                "DNS \"8.8.8.8,1.1.1.1,\" in " + Location() +
                    " is neither a whole number nor up to four dotted addresses separated by "
                    "commas or blanks: nothing is served until it is corrected; write the "
                    "addresses dotted, such as 192.168.0.1,192.168.0.2",
                "Gateway \"10.0.0.1 x\" in " + store +
                    " is neither a whole number nor a dotted address: nothing is served until "
                    "it is corrected; write the address dotted, such as 192.168.0.1",
                "Lease (minutes) \"0\" in " + store +
                    " is not a whole number of minutes from 1 to 71582788: nothing is served "
                    "until it is corrected; write the minutes as a number, such as 1440 for a "
                    "day"}));
  EXPECT_EQ(reasons[0], "IP_Pool \"192.168.1.300\" is neither a whole number nor a dotted address");
}

}  // namespace
