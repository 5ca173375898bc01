/*
 * Drives the settings form through a save and checks the four things a save can touch: the alerts
 * shown, the record in force, the lease table and the store on disk. The tests load a starting
 * state, fill the recording window's form, save, and then compare; a refused form is held against
 * a snapshot taken before it. Values go to the ini file if there is one and to the second store
 * otherwise, so tests that remove the ini must do so before they save. The last group, for systems
 * other than Windows, looks at how the file itself is replaced.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/event_log.h"
#include "base/text.h"
#include "config/form_fields.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_form.h"
#include "config/settings_store.h"
#include "core/settings_save.h"
#include "leases/lease_table.h"
#include "platform/stores.h"
#include "tests/service_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// Puts a loaded service with a known pool behind each test and offers the steps they share: fill a
// field, hold leases, save, and compare with a snapshot. The window, the state and the sandbox
// come from ServiceTest and are changed in place, so cases run in a loop see what the earlier ones
// saved.
class SaveSettingsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A pool of 50 from 10.2.0.10, a lease time and option slot 5 that the
    // form does not show.
    Load(AddressLine("IP_Pool", "10.2.0.10") + "PoolSize=50\n" +
         AddressLine("Mask", "255.255.0.0") + "Lease (minutes)=90\n" +
         "AddOptionNumber5=150\nAddOptionValue5=tftp\n");
    // Drops whatever the load reported, so that AlertTexts gives just what the save under test
    // says.
    window.alerts.clear();
  }
  // Takes the field as a pointer to member, which lets a table of cases name the control it fills.
  void Form(std::string SettingsForm::*field, const std::string& text) {
    window.form.*field = text;
  }
  // Keeps the order in which the alerts were shown; the tests compare the whole list, so an extra
  // alert fails them as a missing one does.
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const RecordedAlert& alert : window.alerts) texts.push_back(alert.text);
    return texts;
  }
  void HoldLeases(int count) {
    for (int i = count; i > 0; --i) {
      const uint8_t mac[6] = {2, 0, 0, 0, 1, static_cast<uint8_t>(i)};
      const std::string ip = "10.2.0." + std::to_string(9 + i);
      StoreLease(state.leases, nullptr, ParseAddress(ip.c_str()), mac, 6);
    }
  }
  // Goes through SaveCommand; the tests that check a refusal's return value call
  // SaveSettingsFromForm directly.
  int Save() { return SaveCommand(window, state, window.form); }
  // A form that saves as it stands: the loaded pool with the given size.
  void ValidForm(const char* size) {
    // The other fields stay as the window has them: as loaded, or as a new RecordingWindow starts
    // them.
    Form(&SettingsForm::poolSize, size);
    Form(&SettingsForm::poolStart, "10.2.0.10");
    Form(&SettingsForm::mask, "255.255.0.0");
  }

  // What a refused save must leave as it was: the settings in force, the
  // lease table and the store.
  struct Snapshot {
    DhcpSettings settings;
    int32_t leases;
    int32_t capacity;
    std::string ini;
  };
  // Copies the record, since the save works on the one in state and a reference would follow its
  // changes.
  Snapshot Take() const {
    return {state.settings.record, state.leases.leaseCount(), state.leases.capacity,
            sandbox.ReadIni()};
  }
  void ExpectUnchanged(const Snapshot& before, const std::string& what) const {
    // Compares the bytes of the whole record, so a field added later is covered without a line
    // here. What lies behind the end of a text counts too.
    EXPECT_EQ(std::memcmp(&before.settings, &state.settings.record, sizeof state.settings.record), 0)
        << what;
    EXPECT_EQ(state.leases.leaseCount(), before.leases) << what;
    EXPECT_EQ(state.leases.capacity, before.capacity) << what;
    EXPECT_EQ(sandbox.ReadIni(), before.ini) << what;
    // Counts from the window's creation, so the caller must start with a window that has had no
    // close request.
    EXPECT_EQ(window.closeRequests, 0) << what;
  }
};

const char kSaved[] = "DHCP Configuration has been saved";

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
      {"no pool, a start that is no address", "0", "10.2.0.x", "255.255.255.0",
       {"Bad format for field Address Pool"}},
      {"no mask", "10", "10.2.0.10", "0.0.0.0", {"Bad format for field Mask"}},
      {"neither", "10", "", "", {"Bad format for field Address Pool", "Bad format for field Mask"}},
  };
  for (const Case& c : cases) {
    // A new window drops the alerts and the form texts of the case before.
    window = RecordingWindow();
    Form(&SettingsForm::poolSize, c.size);
    Form(&SettingsForm::poolStart, c.start);
    Form(&SettingsForm::mask, c.mask);
    // The 0 does not stand for success, as a refused form returns it too; the alerts, the record
    // and the ini tell what happened.
    EXPECT_EQ(SaveSettingsFromForm(window, state, window.form), 0) << c.what;
    EXPECT_EQ(AlertTexts(), c.alerts) << c.what;
    EXPECT_EQ(state.settings.record.poolSize, 50) << c.what;
    EXPECT_TRUE(sandbox.ReadIni().find("PoolSize=50") != std::string::npos) << c.what;
  }
}

// The proxy mode reads no pool: a form without one, or with an empty one,
// saves its boot file without a pool alert, the table left without room
// and the switch's line kept.
TEST_F(SaveSettingsTest, TheProxyModesFormNeedsNoPool) {
  // Replaces the pool that SetUp loaded with a configuration that names none.
  Load("ProxyDhcp=1\nBootFile=a.0\n");
  ASSERT_TRUE(CreateLeaseTable(state.leases, 0));  // as the proxy mode's start leaves it
  // With 50 typed the table must still end without room: in this mode the size in the form does
  // not make one.
  for (const char* size : {"50", "0"}) {
    window = RecordingWindow();
    Form(&SettingsForm::poolSize, size);
    Form(&SettingsForm::poolStart, "");
    Form(&SettingsForm::mask, "");
    // A name of its own for each size, so the boot file saved in the first pass cannot satisfy the
    // second.
    Form(&SettingsForm::bootFile, std::string("b-") + size + ".0");
    Save();
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved}) << size;
    EXPECT_EQ(state.settings.record.bootFile, std::string("b-") + size + ".0") << size;
    EXPECT_EQ(state.leases.capacity, 0) << size;
    const std::string ini = sandbox.ReadIni();
    EXPECT_NE(ini.find(std::string("BootFile=b-") + size + ".0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ProxyDhcp=1"), std::string::npos) << ini;
  }
}

// A typo in the router or DNS field would reach every client as the
// address all-ones; an empty field is 0.0.0.0, which clients are told.
TEST_F(SaveSettingsTest, ARouterOrDnsThatIsNoAddressChangesNothing) {
  // One control under test: where it sits in the form, its name in the alert, its name in the
  // store, and how to get the saved address out of the record.
  struct Field {
    std::string SettingsForm::*control;
    const char* name;
    const char* valueName;
    uint32_t (*saved)(const DhcpSettings&);
  };
  const Field fields[] = {
      {&SettingsForm::gateway, "Default Router", "Gateway",
       [](const DhcpSettings& record) { return record.gateway; }},
      {&SettingsForm::dns, "DNS Server", "DNS",
       [](const DhcpSettings& record) { return record.dns.address[0]; }},
  };
  struct Case {
    const char* text;
    const char* saved;  // null: refused
  };
  const Case cases[] = {
      {"10.2.0.1", "10.2.0.1"},
      {"", "0.0.0.0"},
      {"  \t", "0.0.0.0"},
      {" 10.2.0.1\t", "10.2.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.2.0.l", nullptr},  // a letter l for the digit 1
      {"10.2.0.256", nullptr},
      {"10.2.0", nullptr},
      {"10.2.0.1.", nullptr},
      {"10.2.0.1 x", nullptr},
      {"10..0.1", nullptr},
      {"-1", nullptr},
      {"router", nullptr},
  };
  for (const Field& field : fields) {
    for (const Case& c : cases) {
      const std::string what = std::string(field.name) + " \"" + c.text + "\"";
      window = RecordingWindow();
      // Taken anew for each case, because the accepted cases before it have changed the record and
      // the ini. It must come before Save.
      const Snapshot before = Take();
      ValidForm("50");
      Form(field.control, c.text);
      Save();
      if (c.saved == nullptr) {
        EXPECT_EQ(AlertTexts(),
                  std::vector<std::string>{std::string("Bad format for field ") + field.name})
            << what;
        // EXPECT lets the test go on after a mismatch, so the list may be empty here and must not
        // be indexed unchecked.
        if (!window.alerts.empty()) {
          EXPECT_EQ(window.alerts[0].style, kAlertWarning) << what;
        }
        ExpectUnchanged(before, what);
        continue;
      }
      EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved}) << what;
      EXPECT_STREQ(FormatAddress(field.saved(state.settings.record)).text, c.saved) << what;
      // Starts at 1 because 0 is a right answer for an empty field: a read that wrote nothing
      // would otherwise pass.
      int32_t stored = 1;
      EXPECT_NE(ReadSetting(SettingsKeyPath, field.valueName, &stored, 4, kSettingNumber,
                            state.settings.IniPath),
                0u)
          << what;
      EXPECT_EQ(static_cast<uint32_t>(stored), ParseAddress(c.saved)) << what;
    }
  }
}

TEST_F(SaveSettingsTest, ASavedFormIsInForceAndStoredAndLoadsAgain) {
  Form(&SettingsForm::poolSize, "20");
  Form(&SettingsForm::poolStart, "192.168.5.100");
  Form(&SettingsForm::mask, "255.255.255.0");
  Form(&SettingsForm::dns, "0.0.0.0");
  Form(&SettingsForm::gateway, "");
  // Longer than the record keeps: the text is cut to its first 254 characters and the form is
  // saved, not refused.
  Form(&SettingsForm::bootFile, std::string(300, 'b'));
  Form(&SettingsForm::domainName, "lab.example");
  Form(&SettingsForm::optionNumber, "66");
  Form(&SettingsForm::optionValue, "$IP$");
  EXPECT_EQ(Save(), 0);
  ASSERT_EQ(AlertTexts(), std::vector<std::string>{"DHCP Configuration has been saved"});
  EXPECT_EQ(window.alerts[0].style, kAlertPlain);

  EXPECT_EQ(state.settings.record.poolSize, 20);
  EXPECT_STREQ(FormatAddress(state.settings.record.poolStart).text, "192.168.5.100");
  EXPECT_EQ(state.settings.record.dns.address[0] | state.settings.record.gateway, 0u);
  EXPECT_EQ(std::string(state.settings.record.bootFile), std::string(254, 'b'));
  EXPECT_EQ(state.leases.capacity, 20);

  const std::string ini = sandbox.ReadIni();
  for (const char* line : {"IP_Pool=1678092480", "PoolSize=20", "DNS=0", "Gateway=0",
                           "Mask=16777215", "DomainName=lab.example",
                           "Lease (minutes)=90", "AddOptionNumber1=66",
                           "AddOptionValue1=$IP$", "AddOptionNumber5=150",
                           "AddOptionValue5=tftp", "AddOptionNumber10=0"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

  // A copy, as the load below overwrites the record it is compared with.
  const DhcpSettings saved = state.settings.record;
  LoadSettings(window, state.settings, &window.form);
  EXPECT_EQ(std::memcmp(&saved, &state.settings.record, sizeof saved), 0) << "a restart loads it";
  EXPECT_EQ(window.form.poolStart, "192.168.5.100");
}

// The boot files for a kind of client are set in the ini file: a save from
// the form keeps them in force and leaves their lines as they are.
TEST_F(SaveSettingsTest, ASaveKeepsTheBootFilesTheFormDoesNotShow) {
  // Loads a second time because SetUp's configuration has no boot files by kind of client.
  Load(AddressLine("IP_Pool", "10.2.0.10") + "PoolSize=50\n" +
       AddressLine("Mask", "255.255.0.0") +
       "BootFileUefi=ipxe.efi\nBootFileIpxe=http://10.2.0.1/boot.ipxe\n");
  window.alerts.clear();
  Form(&SettingsForm::bootFile, "undionly.kpxe");
  EXPECT_EQ(Save(), 0);
  ASSERT_EQ(AlertTexts(), std::vector<std::string>{kSaved});
  EXPECT_STREQ(state.settings.record.bootFile, "undionly.kpxe");
  EXPECT_STREQ(state.settings.record.bootFileUefi, "ipxe.efi");
  EXPECT_STREQ(state.settings.record.bootFileIpxe, "http://10.2.0.1/boot.ipxe");
  const std::string ini = sandbox.ReadIni();
  for (const char* line : {"BootFile=undionly.kpxe", "BootFileUefi=ipxe.efi",
                           "BootFileIpxe=http://10.2.0.1/boot.ipxe"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  // A kind without a boot file gets no line, unlike the empty option slots, which are written with
  // 0.
  EXPECT_EQ(ini.find("BootFileBios"), std::string::npos) << ini;
}

TEST_F(SaveSettingsTest, WithoutAnIniFileTheSaveGoesToTheSecondStore) {
  // The settings were loaded from this file, yet the save must look for it again and, not finding
  // it, turn to the second store.
  sandbox.RemoveIni();
  Form(&SettingsForm::poolSize, "30");
  Form(&SettingsForm::poolStart, "192.168.1.200");
  Form(&SettingsForm::mask, "255.255.255.0");
  Save();
  EXPECT_TRUE(StoreSandbox::SettingsKeyExists());
  int32_t stored = 0;
  // The count of 1 shows the value was found; without it the 0 that stored starts with could be
  // taken for a stored number.
  ASSERT_EQ(ReadSetting(SettingsKeyPath, "IP_Pool", &stored, 4, kSettingNumber,
                        state.settings.IniPath),
            1u);
  EXPECT_EQ(stored, -939415360);
}

// A file or store that the program has saved holds numbers only, as it
// always has, whatever form its texts had.
TEST_F(SaveSettingsTest, AfterDottedTextsASaveWritesTheNumberForm) {
  const char* dotted =
      "IP_Pool=192.168.5.100\nPoolSize=20\nMask=255.255.255.0\nDNS=192.168.5.53\n"
      "Gateway=192.168.5.1\n";
  // The first pass saves to the ini, the second to the second store; the ini must be gone before
  // the second load, or its values would be read.
  for (bool inIni : {true, false}) {
    if (inIni) {
      Load(dotted);
    } else {
      sandbox.RemoveIni();
      ASSERT_TRUE(SecondStoreWriteValues(
          SettingsKeyPath, {StoreValue::Text("IP_Pool", "192.168.5.100"),
                            StoreValue::Number("PoolSize", 20),
                            StoreValue::Text("Mask", "255.255.255.0"),
                            StoreValue::Text("DNS", "192.168.5.53"),
                            StoreValue::Text("Gateway", "192.168.5.1")}));
      LoadSettings(window, state.settings, &window.form);
    }
    // Shows that the dotted texts were understood; otherwise the save below would write numbers
    // taken from something else.
    ASSERT_EQ(window.form.poolStart, "192.168.5.100") << inIni;
    EXPECT_EQ(Save(), 0);
    // The window is kept from pass to pass, so the alerts add up and the last one belongs to this
    // save.
    EXPECT_EQ(AlertTexts().back(), kSaved) << inIni;
    if (inIni) {
      const std::string ini = sandbox.ReadIni();
      for (const char* line : {"IP_Pool=1678092480", "Mask=16777215", "DNS=889563328",
                               "Gateway=17148096"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
      // All four addresses but the mask begin with 192.168.5., so one search finds a dotted text
      // left in any of their lines.
      EXPECT_EQ(ini.find("192.168.5."), std::string::npos) << ini;
      continue;
    }
    struct Stored {
      const char* name;
      int32_t number;
    };
    for (const Stored& value : {Stored{"IP_Pool", 1678092480}, Stored{"Mask", 16777215},
                                Stored{"DNS", 889563328}, Stored{"Gateway", 17148096}}) {
      char text[32] = {};
#ifdef _WIN32
      // The registry keeps a type with each value: once the save has written a number, a read as
      // text must fail.
      EXPECT_FALSE(SecondStoreReadStoredText(SettingsKeyPath, value.name, text, sizeof text))
          << value.name << " is a REG_SZ still";
#else
      // Here a stored number can be read as text, so the text must be its digits and not the old
      // dotted address.
      ASSERT_TRUE(SecondStoreReadStoredText(SettingsKeyPath, value.name, text, sizeof text));
      EXPECT_EQ(std::string(text), std::to_string(value.number)) << value.name;
#endif
      int32_t number = 0;
      EXPECT_TRUE(SecondStoreReadNumber(SettingsKeyPath, value.name, &number)) << value.name;
      EXPECT_EQ(number, value.number) << value.name;
    }
  }
}

// The DNS field takes up to four addresses; a list is saved dotted (a
// number holds one), and read back in its order.
TEST_F(SaveSettingsTest, SeveralDnsServersAreSavedDottedInTheirOrder) {
  struct Case {
    const char* typed;
    const char* saved;  // the ini line; null: refused
  };
  const Case cases[] = {
      {"8.8.8.8, 1.1.1.1", "DNS=8.8.8.8,1.1.1.1"},
      {"10.2.0.1 10.2.0.2\t10.2.0.3,10.2.0.4", "DNS=10.2.0.1,10.2.0.2,10.2.0.3,10.2.0.4"},
      {"8.8.8.8", "DNS=134744072"},
      {"10.2.0.1,10.2.0.2,10.2.0.3,10.2.0.4,10.2.0.5", nullptr},
      {"8.8.8.8,,1.1.1.1", nullptr},
      {"8.8.8.8, 16820416", nullptr},
  };
  for (const Case& c : cases) {
    window = RecordingWindow();
    const Snapshot before = Take();
    ValidForm("50");
    Form(&SettingsForm::dns, c.typed);
    Save();
    if (c.saved == nullptr) {
      EXPECT_EQ(AlertTexts(), std::vector<std::string>{"Bad format for field DNS Server"})
          << c.typed;
      ExpectUnchanged(before, c.typed);
      continue;
    }
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved}) << c.typed;
    const std::string ini = sandbox.ReadIni();
    // The line break in front keeps a longer name that ends in DNS from matching.
    const size_t line = ini.find(std::string("\n") + c.saved);
    ASSERT_NE(line, std::string::npos) << c.typed << "\n" << ini;
    // The character after the match must end the line; else a list with further addresses behind
    // the expected ones would pass.
    EXPECT_NE(std::string("\r\n").find(ini[line + 1 + std::strlen(c.saved)]), std::string::npos)
        << c.typed << "\n" << ini;
    // Copied before the load below replaces the record, so the comparison is between what was
    // saved and what is read back.
    const DnsServers saved = state.settings.record.dns;
    LoadSettings(window, state.settings, &window.form);
    EXPECT_EQ(state.settings.record.dns.more, saved.more) << c.typed;
    for (int i = 0; i < saved.count(); ++i)
      EXPECT_EQ(state.settings.record.dns.address[i], saved.address[i]) << c.typed << " " << i;
  }
  // In the second store a list is a text (a REG_SZ), read back alike.
  sandbox.RemoveIni();
  ValidForm("50");
  // Typed with a blank, stored with a comma: the separator is made uniform on the way to the
  // store.
  Form(&SettingsForm::dns, "8.8.8.8 1.1.1.1");
  Save();
  char text[64] = {};
  ASSERT_TRUE(SecondStoreReadStoredText(SettingsKeyPath, "DNS", text, sizeof text));
  EXPECT_STREQ(text, "8.8.8.8,1.1.1.1");
  LoadSettings(window, state.settings, &window.form);
  EXPECT_EQ(DottedDnsServers(state.settings.record.dns, " "), "8.8.8.8 1.1.1.1");
}

TEST_F(SaveSettingsTest, ShrinkingBelowTheLeasesHeldWarnsAndKeepsTheLowest) {
  HoldLeases(30);
  Form(&SettingsForm::poolSize, "20");
  Form(&SettingsForm::poolStart, "10.2.0.10");
  Form(&SettingsForm::mask, "255.255.0.0");
  Save();
  EXPECT_EQ(AlertTexts(), (std::vector<std::string>{
                              "Reducing DHCP pool may cause duplicated addresses",
                              "DHCP Configuration has been saved"}));
  EXPECT_EQ(window.alerts[0].style, kAlertWarning);
  // An ASSERT because the next line takes entry 19, which exists only if 20 leases are left.
  ASSERT_EQ(state.leases.leaseCount(), 20);
  EXPECT_STREQ(FormatAddress(state.leases.at(19)->ip).text, "10.2.0.29");
  EXPECT_EQ(state.leases.capacity, 20);
}

TEST_F(SaveSettingsTest, GrowingOrKeepingThePoolKeepsEveryLease) {
  HoldLeases(30);
  // Compared after both saves, so the entry must keep its address while the table grows as well as
  // when its size stays the same.
  LeaseEntry* first = state.leases.at(0);
  Form(&SettingsForm::poolSize, "40");
  Form(&SettingsForm::poolStart, "10.2.0.10");
  Form(&SettingsForm::mask, "255.255.0.0");
  Save();
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"DHCP Configuration has been saved"});
  EXPECT_EQ(state.leases.leaseCount(), 30);
  EXPECT_EQ(state.leases.capacity, 40);
  // The size is 40 already, so this save has nothing to resize.
  Save();
  EXPECT_EQ(state.leases.at(0), first) << "an unchanged size leaves the table alone";
}

// An emptied pool is saved with a notice in front of the confirmation, and the leases held are
// dropped. The second text starts from a pool that is already 0 and must give the same notice.
TEST_F(SaveSettingsTest, OnlyZeroMeansAnEmptyPool) {
  HoldLeases(3);
  for (const char* size : {"0", " +0 "}) {
    window = RecordingWindow();
    ValidForm(size);
    Save();
    EXPECT_EQ(AlertTexts(),
              (std::vector<std::string>{
                  "DHCP Pool is empty\nDHCP server will only assign\nstatic leases", kSaved}))
        << size;
    EXPECT_EQ(state.settings.record.poolSize, 0) << size;
    EXPECT_EQ(state.leases.leaseCount(), 0) << size;
    EXPECT_NE(sandbox.ReadIni().find("PoolSize=0"), std::string::npos) << size;
  }
}

TEST_F(SaveSettingsTest, APoolSizeMayHaveBlanksAroundItAndAPlusSign) {
  HoldLeases(3);
  struct Case {
    const char* start;
    const char* size;
    int32_t saved;
  };
  const Case cases[] = {
      {"10.2.0.10", "50 ", 50},
      {"10.2.0.10", "+50", 50},
      {"10.2.0.10", "\t40 ", 40},
      // Every address up to 255.255.255.255.
      {"255.255.255.0", "256", 256},
  };
  for (const Case& c : cases) {
    window = RecordingWindow();
    ValidForm(c.size);
    Form(&SettingsForm::poolStart, c.start);
    Save();
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved}) << c.size;
    EXPECT_EQ(state.settings.record.poolSize, c.saved) << c.size;
    EXPECT_EQ(state.leases.capacity, c.saved) << c.size;
    EXPECT_EQ(state.leases.leaseCount(), 3) << c.size;
    EXPECT_NE(sandbox.ReadIni().find("PoolSize=" + std::to_string(c.saved)),
              std::string::npos)
        << c.size;
  }
}

TEST_F(SaveSettingsTest, APoolSizeThePoolCannotHoldChangesNothing) {
  HoldLeases(3);
  const std::string bad =
      "Bad format for field Size of pool\nIt must be a whole number from 0 to ";
  struct Case {
    const char* start;
    const char* size;
    std::string alert;
    unsigned style;
  };
  // 3000000000 would fit an unsigned 32-bit number and 4294967295 would turn into -1 in a signed
  // one; both must be caught as typed, before any narrowing. 600000000 passes as a number, but
  // with pointers of 8 bytes the table needs 4800000000 bytes, above 4294967295, and is refused as
  // an error instead of a warning.
  const Case cases[] = {
      {"10.2.0.10", "1,000", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "abc", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "-5", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "5 0", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "3000000000", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "4294967295", bad + "2147483647", kAlertWarning},
      {"10.2.0.10", "99999999999", bad + "2147483647", kAlertWarning},
      // Past 255.255.255.255.
      {"255.255.255.0", "257", bad + "256", kAlertWarning},
      // A whole number whose table's pointers take more than 32 bits of bytes.
      {"10.2.0.10", "600000000", "Can not allocate memory", kAlertError},
  };
  for (const Case& c : cases) {
    window = RecordingWindow();
    const Snapshot before = Take();
    ValidForm(c.size);
    Form(&SettingsForm::poolStart, c.start);
    // The table must be obtained before the record or the store changes, or the case without
    // memory would leave them at odds.
    EXPECT_EQ(SaveSettingsFromForm(window, state, window.form), 0) << c.size;
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{c.alert}) << c.size;
    if (!window.alerts.empty()) {
      EXPECT_EQ(window.alerts[0].style, c.style) << c.size;
      EXPECT_EQ(window.alerts[0].caption, "Pelmora") << c.size;
    }
    ExpectUnchanged(before, c.size);
  }
}

TEST_F(SaveSettingsTest, AnAdditionalOptionNoReplyCanCarryChangesNothing) {
  struct Case {
    const char* number;
    const char* value;
    bool refused;
    int32_t saved;
  };
  // The number must be 1 to 254 and not an option that the reply sets itself, such as 53, the
  // message type; 255 marks the end of the options. A hexadecimal value may take 32 bits:
  // 0xFFFFFFFF passes, 0x1FFFFFFFF needs 33 and does not.
  const Case cases[] = {
      {"255", "", true, 0},
      {"53", "2", true, 0},
      {"300", "x", true, 0},
      {"-1", "x", true, 0},
      {"4294967295", "x", true, 0},
      {"abc", "x", true, 0},
      {"66", "0x1FFFFFFFF", true, 0},
      // Options that every reply carries with a value of fixed length.
      {"1", "0x00FFFFFF", true, 0},
      {"13", "0x10", true, 0},
      {"51", "0x10", true, 0},
      {"54", "0x0100000A", true, 0},
      {"58", "0x10", true, 0},
      {"59", "0x10", true, 0},
      {"66", "0xFFFFFFFF", false, 66},
      {" +254 ", "tftp", false, 254},
      {"2", "x", false, 2},
      // A list the reply carries too: a second copy adds to it.
      {"3", "0x0100000A", false, 3},
      // An empty slot is never sent, whatever its value.
      {"", "0x1FFFFFFFF", false, 0},
      {"0", "0x1FFFFFFFF", false, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.number) + " " + c.value;
    window = RecordingWindow();
    const Snapshot before = Take();
    ValidForm("50");
    Form(&SettingsForm::optionNumber, c.number);
    Form(&SettingsForm::optionValue, c.value);
    Save();
    if (c.refused) {
      EXPECT_EQ(AlertTexts(), std::vector<std::string>{"Bad format for field Additional Option"})
          << what;
      if (!window.alerts.empty()) {
        EXPECT_EQ(window.alerts[0].style, kAlertWarning) << what;
      }
      ExpectUnchanged(before, what);
    } else {
      EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved}) << what;
      EXPECT_EQ(state.settings.record.extraOptions[0].number, c.saved) << what;
      // The value is kept as typed, even in a slot whose number is 0 and whose value would be
      // refused with a number.
      EXPECT_STREQ(state.settings.record.extraOptions[0].value, c.value) << what;
    }
  }
}

// Slots 2 to 10 have no field: a save keeps them as loaded, one that no
// reply carries included.
TEST_F(SaveSettingsTest, TheSlotsTheFormDoesNotShowAreKept) {
  // Slot 4 gets 300, which the form would refuse in its own field; the others get 202 to 210. A
  // save that checked the slots it does not show would fail here over a value the user cannot see.
  std::string lines = AddressLine("IP_Pool", "10.2.0.10") + "PoolSize=50\n" +
                      AddressLine("Mask", "255.255.0.0");
  for (int slot = 2; slot <= 10; ++slot)
    lines += "AddOptionNumber" + std::to_string(slot) + "=" +
             std::to_string(slot == 4 ? 300 : 200 + slot) + "\nAddOptionValue" +
             std::to_string(slot) + "=kept " + std::to_string(slot) + "\n";
  Load(lines);
  const DhcpSettings loaded = state.settings.record;
  ValidForm("50");
  Form(&SettingsForm::optionNumber, "66");
  Form(&SettingsForm::optionValue, "first");
  Save();
  ASSERT_EQ(AlertTexts(), std::vector<std::string>{kSaved});
  for (int slot = 2; slot <= 10; ++slot) {
    // Slots count from 1 in the names and from 0 in the array.
    const ExtraOption& kept = loaded.extraOptions[slot - 1];
    EXPECT_EQ(state.settings.record.extraOptions[slot - 1].number, kept.number) << slot;
    EXPECT_STREQ(state.settings.record.extraOptions[slot - 1].value, kept.value) << slot;
    // Zeroed, so that a value missing from the store reads as 0 and an empty text and fails the
    // comparison.
    ExtraOption stored = {};
    ReadSetting(SettingsKeyPath, ExtraOptionNumberName(slot).text, &stored.number, 4,
                kSettingNumber, state.settings.IniPath);
    ReadSetting(SettingsKeyPath, ExtraOptionValueName(slot).text, stored.value,
                sizeof stored.value, kSettingText, state.settings.IniPath);
    EXPECT_EQ(stored.number, kept.number) << slot;
    EXPECT_STREQ(stored.value, kept.value) << slot;
  }
}

TEST_F(SaveSettingsTest, AFailedWriteSaysWhereInsteadOfConfirming) {
  // An ini file that exists but can be neither read nor written: a folder.
  sandbox.RemoveIni();
  // Since the path exists, the save has no reason to turn to the second store, and writing to a
  // folder fails whatever rights the process has.
  ASSERT_TRUE(fs::create_directory(sandbox.iniPath()));
  ValidForm("20");
  Save();
  ASSERT_EQ(AlertTexts(),
            std::vector<std::string>{"The settings could not be saved to " + sandbox.iniPath()})
      << "and no confirmation";
  EXPECT_EQ(window.alerts[0].style, kAlertError);
  EXPECT_EQ(window.alerts[0].caption, "Pelmora");
  // Unlike a refused form, a failed write comes after the form was accepted: record and table
  // already have the new size.
  EXPECT_EQ(state.settings.record.poolSize, 20) << "the running service keeps what it accepted";
  EXPECT_EQ(state.leases.capacity, 20);
  EXPECT_FALSE(StoreSandbox::SettingsKeyExists()) << "the save went to the second store";
}

#ifndef _WIN32
// Linux writes the ini file itself: one save is one rewrite, put in place by
// one rename, and the file's link, mode and owner stay.

// How many times a file named name was renamed into folder while work ran.
int RenamesInto(const std::string& folder, const std::string& name,
                const std::function<void()>& work) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // With the moves away watched too, no two events in a row are alike, so
  // that the kernel merges none of them.
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
    return -1;
  work();
  int renames = 0;
  // The records are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char events[65536];
  // The descriptor does not block: once the queue is empty read returns -1 and the loop ends. The
  // events are queued during the renames, so those of work are all there by now.
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_MOVED_TO) && event->len > 0 && name == event->name) ++renames;
      // Records vary in length: len counts the name with its padding of zero bytes, which the
      // comparison above stops at.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return renames;
}

// The word struct is needed because a function of the same name hides the type. A failed call is
// reported and leaves the result zeroed.
struct stat StatOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST_F(SaveSettingsTest, ASaveRewritesItsFileOnce) {
  for (const bool withIni : {true, false}) {
    window = RecordingWindow();
    if (!withIni) sandbox.RemoveIni();
    // PELMORA_STORE names the second store's file, which a save without an ini rewrites in the
    // same way.
    const fs::path file = withIni ? sandbox.iniPath() : std::getenv("PELMORA_STORE");
    ValidForm(withIni ? "20" : "30");
    // The second store's folder may not exist yet, and a watch can be set on an existing folder
    // only.
    fs::create_directories(file.parent_path());
    EXPECT_EQ(RenamesInto(file.parent_path(), file.filename(), [&] { Save(); }), 1)
        << file;
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved});
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(withIni ? "PoolSize=20" : "PoolSize=30"), std::string::npos) << text;
    // The last slot's line is there after a single rename, so the one rewrite carried the whole
    // record.
    EXPECT_NE(text.find("AddOptionValue10="), std::string::npos) << text;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      EXPECT_TRUE(entry.path().filename() == file.filename() || entry.is_directory())
          << "a temporary file was left: " << entry.path();
  }
}

TEST_F(SaveSettingsTest, ASaveThroughASymlinkKeepsTheLinkAndTheFilesModeAndOwner) {
  const fs::path link = sandbox.iniPath();
  const fs::path target = link.parent_path() / "real" / "pelmora.ini";
  fs::create_directory(target.parent_path());
  fs::rename(link, target);
  // The link's text is relative, so it is resolved from the folder the link lies in. A rename onto
  // the link's own path would replace the link and leave the file in real untouched.
  fs::create_symlink("real/pelmora.ini", link);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // Giving a file to another owner takes privileges on Linux, so without them the test stops here.
  // A newly created replacement would belong to the process, hence an owner that it is not.
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ValidForm("20");
  Save();
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{kSaved});
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/pelmora.ini");
  const std::string text = sandbox.ReadIni();
  EXPECT_NE(text.find("PoolSize=20"), std::string::npos) << text;
  const struct stat info = StatOf(target);
  // The mask cuts off the bits for the kind of file and keeps the permission bits with setuid,
  // setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

TEST_F(SaveSettingsTest, AReadOnlyIniFailsTheSaveAndStaysAsItWas) {
  // A rename needs write permission on the folder, not on the file it replaces, so the file's mode
  // alone would not stop a rewrite; the save has to heed it.
  ASSERT_EQ(chmod(state.settings.IniPath, 0444), 0);
  const std::string before = sandbox.ReadIni();
  ValidForm("20");
  Save();
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The settings could not be saved to " + sandbox.iniPath()});
  EXPECT_EQ(sandbox.ReadIni(), before);
  EXPECT_EQ(StatOf(state.settings.IniPath).st_mode & 07777, 0444u);
  // An ini that cannot be written is still the place for the settings: the values must not land in
  // the second store instead.
  EXPECT_FALSE(StoreSandbox::SettingsKeyExists());
}

TEST_F(SaveSettingsTest, ASecondStoreThatCannotBeWrittenIsNamed) {
  sandbox.RemoveIni();
  const fs::path store = std::getenv("PELMORA_STORE");
  // Puts a plain file at the folder's path, so neither the folder nor the store inside it can be
  // created, even with full privileges. The stream is a temporary and closes at the end of the
  // statement, before the save.
  std::ofstream(store.parent_path()) << "a file where the store's folder would be\n";
  ValidForm("20");
  Save();
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The settings could not be saved to " + store.string()});
  EXPECT_EQ(window.alerts[0].style, kAlertError);
}
#endif

}  // namespace
