// The settings read again while a service runs: when a changed store is
// read (after a burst of writes, once), and what a read puts in force or
// refuses, against a real ini file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/service_start.h"
#include "core/settings_reload.h"
#include "leases/lease_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "service/service_lock.h"
#include "tests/service_fixture.h"

namespace {

// ---- When a read is due ---------------------------------------------------

const int64_t kLongAgo = 1700000000LL * 1000000000;

// Only the ini part is filled in; the second store's part stays as constructed, so two calls with
// the same arguments give stamps that do not differ. The default time lies far in the past, which
// makes the stamp a settled one unless a test passes a newer time.
SettingsStamps Stamps(uint64_t iniSize, int64_t modified = kLongAgo) {
  SettingsStamps stamps;
  stamps.ini.exists = true;
  stamps.ini.size = iniSize;
  stamps.ini.modified = modified;
  return stamps;
}

// Looks as a running service does, every kSettingsLookMs from tick, at the
// stamps the writes have left by then; the ticks of the looks that found a
// read due.
struct Looker {
  SettingsChangeWatch watch;
  uint32_t tick = 1000;
  // Nanoseconds, like the stamps' modified time, while tick counts milliseconds. It starts 100
  // file time steps after kLongAgo, so a file stamped kLongAgo is old enough that one read of it
  // is enough.
  int64_t fileNow = kLongAgo + 100 * kFileTimeStep;
  std::vector<uint32_t> reads;

  // Due and Read get the same stamps and the same fileNow, as if the read took no time. The tick
  // is noted before the clocks move, so reads holds the moment of the look itself.
  void Look(const SettingsStamps& stamps) {
    if (watch.Due(stamps, tick, fileNow)) {
      reads.push_back(tick);
      watch.Read(stamps, fileNow);
    }
    // Both clocks move by the same span, one in milliseconds and one in nanoseconds, hence the
    // factor of 1000000. The widening to int64_t comes before the multiplication, so the product
    // is worked out in 64 bits.
    tick += kSettingsLookMs;
    fileNow += int64_t{kSettingsLookMs} * 1000000;
  }
  // The first look comes at once and the others one step apart, so the number of looks is
  // milliseconds divided by kSettingsLookMs, rounded up. Afterwards tick stands one step past the
  // last look.
  void LookFor(uint32_t milliseconds, const SettingsStamps& stamps) {
    for (uint32_t waited = 0; waited < milliseconds; waited += kSettingsLookMs) Look(stamps);
  }
};

TEST(SettingsChangeWatch, StoresThatDoNotChangeAreNeverReadAgain) {
  Looker looker;
  // Stands for the read at the start. It goes straight to the watch and not through Look, so it is
  // not counted in reads.
  looker.watch.Read(Stamps(100), looker.fileNow);
  looker.LookFor(10 * kSettingsStillMs, Stamps(100));
  EXPECT_TRUE(looker.reads.empty());
}

TEST(SettingsChangeWatch, ABurstOfWritesIsReadOnceAfterItsLastWrite) {
  Looker looker;
  looker.watch.Read(Stamps(100), looker.fileNow);
  // A quiet stretch first, so the burst meets a watch that has already seen unchanged stamps for a
  // while and cannot pass merely because it is new.
  looker.LookFor(kSettingsStillMs, Stamps(100));
  // A save value by value: a write at every look for two seconds.
  const uint32_t burstBegins = looker.tick;
  uint64_t size = 100;
  // The size grows before each look, so no two looks of the burst see the same stamps and the
  // still time begins anew each time.
  for (uint32_t waited = 0; waited < 2000; waited += kSettingsLookMs) looker.Look(Stamps(++size));
  // Look has already moved tick on after the last write, so that write was seen one step earlier.
  const uint32_t lastWrite = looker.tick - kSettingsLookMs;
  looker.LookFor(10 * kSettingsStillMs, Stamps(size));
  ASSERT_EQ(looker.reads.size(), 1u) << "first read at " << looker.reads[0] - burstBegins;
  // The read may not come before the stores have been still for kSettingsStillMs. Since looks come
  // only every kSettingsLookMs, it may come a little later, but by less than two looks.
  EXPECT_GE(looker.reads[0] - lastWrite, kSettingsStillMs);
  EXPECT_LT(looker.reads[0] - lastWrite, kSettingsStillMs + 2 * kSettingsLookMs);
}

TEST(SettingsChangeWatch, EitherStoreChangingIsRead) {
  Looker looker;
  looker.watch.Read(Stamps(100), looker.fileNow);
  // The ini part is the same as in the first read, so the second store's key is the only
  // difference the watch can act on.
  SettingsStamps changed = Stamps(100);
  changed.store.exists = true;  // the second store's key came
  // Twice the still time leaves room for the wait and for further looks after the read; a single
  // read shows that the change is also taken as dealt with.
  looker.LookFor(2 * kSettingsStillMs, changed);
  EXPECT_EQ(looker.reads.size(), 1u);
}

TEST(SettingsChangeWatch, AReadBeforeTheStampSettledIsReadOnceMoreAfter) {
  Looker looker;
  looker.watch.Read(Stamps(100), looker.fileNow);
  // Written now: a write within the file time's step may keep this stamp.
  const SettingsStamps fresh = Stamps(120, looker.fileNow);
  const uint32_t written = looker.tick;
  // The file time step is in nanoseconds and LookFor takes milliseconds. Twice the step is long
  // enough for the stamp to grow older than one step while the looks go on.
  looker.LookFor(static_cast<uint32_t>(2 * kFileTimeStep / 1000000), fresh);
  // The first read follows the usual still time. The stamp is then still too young to rule out a
  // later write that leaves it the same, so a second read is due once it is older than
  // kFileTimeStep, though the stamps have not changed.
  ASSERT_EQ(looker.reads.size(), 2u);
  EXPECT_LT(looker.reads[0] - written, kSettingsStillMs + 2 * kSettingsLookMs);
  // The two ticks are subtracted as 32-bit numbers and the difference is widened before it becomes
  // nanoseconds.
  EXPECT_GT(int64_t{looker.reads[1] - written} * 1000000, kFileTimeStep);
}

// ---- What a read puts in force --------------------------------------------

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" + address + "\n";
}

// The service's settings at start: a pool of 50 from 10.3.0.10 with a DNS
// server and a lease time; the reloads that follow edit the file.
const std::string kStartLines = AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=50\n" +
                                AddressLine("Mask", "255.255.255.0") +
                                AddressLine("DNS", "10.3.0.1") + "Lease (minutes)=90\n";

// The logged line is this prefix, the ini path and the suffix below. The suffix names the settings
// a reload leaves alone, so it must change along with that set.
const char kInForcePrefix[] = "The settings of ";
const char kInForceSuffix[] =
    " are read again and in force; LeaseFile, Interfaces, TftpRoot, TftpTransfers, HttpPort "
    "and ProxyDhcp take effect at the next start";

// Each test begins as a service that has started with kStartLines. The tests then rewrite the
// stores and call ReloadSettings directly, without the thread, so the outcome, the alerts and the
// logged lines can be checked after each read.
class ReloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    Load(kStartLines);
    // Alerts raised while loading belong to the start; the tests compare the whole list and must
    // find only those of the reloads.
    window.alerts.clear();
  }
  // The lines are the whole section and not an addition to it: a setting left out is read as not
  // set, and does not keep the value in force. Tests that want to change one value must therefore
  // repeat the others.
  ReloadOutcome Reload(const std::string& dhcpLines) {
    sandbox.WriteIni("[DHCP]\n" + dhcpLines);
    return ReloadSettings(window, state, &lastRefusal);
  }
  void HoldLeases(int count) {
    for (int i = count; i > 0; --i) {
      const uint8_t mac[6] = {2, 0, 0, 0, 3, static_cast<uint8_t>(i)};
      const std::string ip = "10.3.0." + std::to_string(9 + i);
      StoreLease(state.leases, nullptr, ParseAddress(ip.c_str()), mac, 6);
    }
  }
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const RecordedAlert& alert : window.alerts) texts.push_back(alert.text);
    return texts;
  }
  // The full alert for one reason, so a test names only the part that differs. The path is that of
  // the ini file.
  std::string Refusal(const std::string& why) const {
    return "The settings of " + sandbox.iniPath() + " are not put in force: " + why +
           "; the service goes on with the settings in force";
  }
  // What ReloadSettings remembers of the last refusal from one call to the next. While the same
  // reason stands it stays silent; a read that ends in kInForce or kUnchanged makes it forget, so
  // the same reason is alerted again later. It has to outlive the single call, hence a member.
  std::string lastRefusal;
};

TEST_F(ReloadTest, AChangedFileIsInForceAndLoggedOnce) {
  EXPECT_EQ(Reload(AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=50\n" +
                   AddressLine("Mask", "255.255.255.0") + AddressLine("DNS", "10.3.0.53") +
                   "Lease (minutes)=\nDomainName=lab.example\nAddOptionNumber4=150\n"
                   "AddOptionValue4=0x0500000A\n"),
            ReloadOutcome::kInForce);
  // A reference to the live record and not a copy, so what is checked below is what the service
  // would use.
  const DhcpSettings& record = state.settings.record;
  EXPECT_STREQ(FormatAddress(record.dns.address[0]).text, "10.3.0.53");
  EXPECT_EQ(record.leaseMinutes, kDefaultLeaseMinutes) << "an empty text is the default, as at start";
  EXPECT_STREQ(record.domainName, "lab.example");
  // Slots are numbered from 1 in the file and from 0 in the array: AddOptionNumber4 is
  // extraOptions[3].
  EXPECT_EQ(record.extraOptions[3].number, 150);
  EXPECT_EQ(window.lines, std::vector<std::string>{kInForcePrefix + sandbox.iniPath() +
                                                   kInForceSuffix});
  EXPECT_TRUE(window.alerts.empty());

  // Read again without a change (the stamp settled): nothing more is said.
  EXPECT_EQ(ReloadSettings(window, state, &lastRefusal), ReloadOutcome::kUnchanged);
  EXPECT_EQ(window.lines.size(), 1u);
}

// A running service keeps its lease file, interfaces and TFTP server: a
// change of those alone puts nothing in force and says nothing.
TEST_F(ReloadTest, WhatWaitsForTheNextStartStaysAsTheStartFoundIt) {
  // All four lines differ from the start, yet none may be copied into the record: it would then
  // tell of a lease file or TFTP server the running service does not have.
  EXPECT_EQ(Reload(kStartLines + "LeaseFile=none\nInterfaces=*\nTftpRoot=/srv/tftp\n"
                                 "TftpTransfers=8\n"),
            ReloadOutcome::kUnchanged);
  const DhcpSettings& record = state.settings.record;
  EXPECT_STREQ(record.leaseFile, "");
  EXPECT_STREQ(record.interfaces, "");
  EXPECT_STREQ(record.tftpRoot, "");
  // 64 is what the start made of a missing TftpTransfers; the 8 in the file waits.
  EXPECT_EQ(record.tftpTransfers, 64);
  EXPECT_TRUE(window.lines.empty());

  // One setting that can change at once is enough for kInForce, and the TftpRoot beside it still
  // stays out of the record.
  EXPECT_EQ(Reload(kStartLines + "TftpRoot=/srv/tftp\nDomainName=lab.example\n"),
            ReloadOutcome::kInForce);
  EXPECT_STREQ(record.domainName, "lab.example");
  EXPECT_STREQ(record.tftpRoot, "");
}

// The proxy mode reads no pool: whatever the stores say of one, a reload
// puts the boot file in force without a refusal or a pool alert, and the
// table stays without room; ProxyDhcp itself waits for the next start.
TEST_F(ReloadTest, TheProxyModeReadsNoPool) {
  Load("ProxyDhcp=1\nBootFile=a.0\n");
  ASSERT_TRUE(CreateLeaseTable(state.leases, 0));  // as the proxy mode's start leaves it
  window.lines.clear();
  const struct {
    const char* what;
    std::string lines;
    const char* bootFile;
  } cases[] = {
      {"no pool", "ProxyDhcp=1\nBootFile=b.0\n", "b.0"},
      {"an empty pool", kStartLines + "PoolSize=0\nProxyDhcp=1\nBootFile=c.0\n", "c.0"},
      {"a pool that does not read",
       "ProxyDhcp=1\nIP_Pool=10.3.0.300\nMask=255.255.255.\nPoolSize=50\nBootFile=d.0\n", "d.0"},
      {"the switch turned off", kStartLines + "ProxyDhcp=0\nBootFile=e.0\n", "e.0"},
  };
  // The cases run one after another on the same state. Each names another boot file, so each is a
  // change against the case before it and must end in kInForce.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Reload(c.lines), ReloadOutcome::kInForce);
    EXPECT_STREQ(state.settings.record.bootFile, c.bootFile);
    // Holds for the last case too, where the file says ProxyDhcp=0: the reload goes by the mode
    // the service started in.
    EXPECT_EQ(state.settings.record.proxyDhcp, 1);
    EXPECT_EQ(state.leases.capacity, 0);
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{});
  }
}

TEST_F(ReloadTest, WithoutAnIniFileTheSecondStoreIsRead) {
  sandbox.RemoveIni();
  // This store can hold the DNS server as a number in place of text; the address is passed through
  // a signed 32-bit integer for that.
  const int32_t dns = static_cast<int32_t>(ParseAddress("10.3.0.54"));
  // Number rows give a pointer to the value and its size of 4, text rows the text and 0. PoolSize
  // is taken from the record in force, so the pool stays at 50 and the DNS server and the lease
  // time are what changes.
  ASSERT_TRUE(WriteSettings(SettingsKeyPath,
                            {{"IP_Pool", "10.3.0.10", 0, kSettingText},
                             {"PoolSize", &state.settings.record.poolSize, 4, kSettingNumber},
                             {"Mask", "255.255.255.0", 0, kSettingText},
                             {"DNS", &dns, 4, kSettingNumber}},
                            state.settings.IniPath));
  EXPECT_EQ(ReloadSettings(window, state, &lastRefusal), ReloadOutcome::kInForce);
  EXPECT_STREQ(FormatAddress(state.settings.record.dns.address[0]).text, "10.3.0.54");
  // The lease time was not written to the key, so the 90 minutes from the removed ini file must
  // not linger.
  EXPECT_EQ(state.settings.record.leaseMinutes, kDefaultLeaseMinutes);
}

TEST_F(ReloadTest, WhatTheChecksRefuseLeavesTheSettingsInForceAndIsSaidOnce) {
  HoldLeases(3);
  struct Case {
    const char* what;
    std::string lines;
    std::string why;
  };
  // Sound pieces shared by the cases, so each case fails for the one value it gets wrong and not
  // for something left out.
  const std::string pool = AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=50\n";
  const std::string mask = AddressLine("Mask", "255.255.255.0");
  const std::vector<Case> cases = {
      {"a mask cut off by a write under way", pool + "Mask=255.255.255.\n",
       "Mask \"255.255.255.\" is neither a whole number nor a dotted address"},
      {"a DNS server that is no address", pool + mask + "DNS=10.3.0.1x\n",
       "DNS \"10.3.0.1x\" is neither a whole number nor up to four dotted addresses "
       "separated by commas or blanks"},
      {"a lease whose seconds wrap to 0", pool + mask + "Lease (minutes)=1073741824\n",
       "Lease (minutes) \"1073741824\" is not a whole number of minutes from 1 to 71582788"},
      {"a lease in words", pool + mask + "Lease (minutes)=1 day\n",
       "Lease (minutes) \"1 day\" is not a whole number of minutes from 1 to 71582788"},
      {"no lease", pool + mask + "Lease (minutes)=0\n",
       "Lease (minutes) \"0\" is not a whole number of minutes from 1 to 71582788"},
      {"no pool start", "PoolSize=50\n" + mask, "IP_Pool is 0.0.0.0"},
      {"no mask", pool, "Mask is 0.0.0.0"},
      {"a negative pool", AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=-5\n" + mask,
       "PoolSize -5 is not a whole number from 0 to 2147483647"},
      {"a pool past 255.255.255.255",
       AddressLine("IP_Pool", "255.255.255.200") + "PoolSize=57\n" + mask,
       "PoolSize 57 is not a whole number from 0 to 56"},
      {"an extra option no reply can carry", pool + mask + "AddOptionNumber1=53\n",
       "extra option 1: option 53 is the message type"},
      {"one in a slot the form does not show", pool + mask + "AddOptionNumber7=51\n",
       "extra option 7: option 51 is the lease time, from Lease (minutes)"},
  };
  for (const Case& c : cases) {
    // A new window empties the alerts and lines of the case before. lastRefusal is not reset, but
    // each reason differs from the previous one, so each is still alerted.
    window = RecordingWindow();
    // A copy, taken before the read, since the record itself is what a faulty reload would alter.
    const DhcpSettings before = state.settings.record;
    EXPECT_EQ(Reload(c.lines), ReloadOutcome::kRefused) << c.what;
    EXPECT_TRUE(SameSettings(state.settings.record, before)) << c.what;
    // The lease table must be untouched as well: a refused pool size may neither resize it nor
    // drop a lease.
    EXPECT_EQ(state.leases.leaseCount(), 3) << c.what;
    EXPECT_EQ(state.leases.capacity, 50) << c.what;
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{Refusal(c.why)}) << c.what;
    EXPECT_TRUE(window.lines.empty()) << c.what;
    // The same file read again (its stamp settled) is not said again.
    EXPECT_EQ(ReloadSettings(window, state, &lastRefusal), ReloadOutcome::kRefused) << c.what;
    EXPECT_EQ(window.alerts.size(), 1u) << c.what;
  }
}

TEST_F(ReloadTest, AnUnreadableIniFileIsRefused) {
  sandbox.PutFolderInPlaceOfIni();
  EXPECT_EQ(ReloadSettings(window, state, &lastRefusal), ReloadOutcome::kRefused);
  // The reason itself begins with the path, so the path stands twice in this alert.
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{Refusal(
                              sandbox.iniPath() + " cannot be read: " +
                              StoreSandbox::kUnreadableError)});
  EXPECT_STREQ(FormatAddress(state.settings.record.dns.address[0]).text, "10.3.0.1");
  EXPECT_EQ(window.closeRequests, 0) << "the service goes on";
}

TEST_F(ReloadTest, ARefusalCorrectedIsInForceAndARepeatedOneIsSaidAgain) {
  const std::string good = AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=50\n" +
                           AddressLine("Mask", "255.255.255.0");
  EXPECT_EQ(Reload(good + "DNS=10.3.0.\n"), ReloadOutcome::kRefused);
  EXPECT_EQ(Reload(good + "DNS=10.3.0.9\n"), ReloadOutcome::kInForce);
  EXPECT_STREQ(FormatAddress(state.settings.record.dns.address[0]).text, "10.3.0.9");
  EXPECT_EQ(Reload(good + "DNS=10.3.0.\n"), ReloadOutcome::kRefused);
  // Both refusals have the same text. The good read between them is what makes the second one
  // count as new.
  EXPECT_EQ(window.alerts.size(), 2u);
}

// Reverted, the stores hold the settings in force again: the same change
// made once more is a new refusal, and is said again.
TEST_F(ReloadTest, ARefusalRevertedAndMadeAgainIsSaidAgain) {
  // The same lines as kStartLines except for the mask, so going back to kStartLines is no change
  // against the settings in force.
  const std::string refused = AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=50\n" +
                              "Mask=255.255.255.\n" + AddressLine("DNS", "10.3.0.1") +
                              "Lease (minutes)=90\n";
  EXPECT_EQ(Reload(refused), ReloadOutcome::kRefused);
  EXPECT_EQ(Reload(kStartLines), ReloadOutcome::kUnchanged);
  EXPECT_EQ(Reload(refused), ReloadOutcome::kRefused);
  const std::string why = "Mask \"255.255.255.\" is neither a whole number nor a dotted address";
  EXPECT_EQ(AlertTexts(), (std::vector<std::string>{Refusal(why), Refusal(why)}));
}

TEST_F(ReloadTest, ASlotRefusedAtStartStaysAsItWasAndOtherChangesAreInForce) {
  Load(kStartLines + "AddOptionNumber3=53\n");
  window.lines.clear();
  // Slot 3 holds what it held at the start, so its message type option is no reason to refuse now.
  // The same number newly put into a slot would have the whole read refused.
  EXPECT_EQ(Reload(kStartLines + "AddOptionNumber3=53\nDomainName=lab\n"),
            ReloadOutcome::kInForce);
  EXPECT_STREQ(state.settings.record.domainName, "lab");
  EXPECT_EQ(state.settings.record.extraOptions[2].number, 53) << "kept as read, never sent";
}

TEST_F(ReloadTest, AChangedPoolFitsTheTableAsASaveDoes) {
  HoldLeases(30);
  // Kept to show below that growing the table leaves the entry itself in place, so a pointer to it
  // stays good.
  LeaseEntry* first = state.leases.at(0);
  const std::string rest = AddressLine("Mask", "255.255.255.0") + AddressLine("DNS", "10.3.0.1") +
                           "Lease (minutes)=90\n";
  // Grown: every lease kept, in a larger table.
  EXPECT_EQ(Reload(AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=80\n" + rest),
            ReloadOutcome::kInForce);
  EXPECT_EQ(state.leases.leaseCount(), 30);
  EXPECT_EQ(state.leases.capacity, 80);
  EXPECT_EQ(state.leases.at(0), first);
  EXPECT_TRUE(window.alerts.empty());
  // Shrunk below the leases held: the save's warning, the lowest kept.
  EXPECT_EQ(Reload(AddressLine("IP_Pool", "10.3.0.10") + "PoolSize=20\n" + rest),
            ReloadOutcome::kInForce);
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"Reducing DHCP pool may cause duplicated addresses"});
  // An assertion that ends the test, since entry 19 is read next and exists only if 20 leases are
  // held.
  ASSERT_EQ(state.leases.leaseCount(), 20);
  EXPECT_EQ(state.leases.capacity, 20);
  EXPECT_STREQ(FormatAddress(state.leases.at(19)->ip).text, "10.3.0.29");
  EXPECT_EQ(state.settings.record.poolSize, 20);
}

// ---- The thread ---------------------------------------------------------------

// An edit that comes after the start has read the settings but before the
// thread's first look is read all the same.
TEST(SettingsReloadThread, AnEditJustAfterTheStartIsPutInForce) {
  ASSERT_TRUE(SocketsStart());
  // The reload thread is declared after the sandbox, the window and the core it works on, so it is
  // destroyed before them.
  StoreSandbox sandbox;
  RecordingWindow window;
  PelmoraCore core(window);
  // The path has to be in place before LoadSettings, which reads the ini file from there.
  CopyText(core.state.settings.IniPath, sizeof core.state.settings.IniPath,
           sandbox.iniPath().c_str());
  sandbox.WriteIni("[DHCP]\n" + kStartLines);
  LoadSettings(window, core.state.settings, &window.form);
  ASSERT_TRUE(SizeLeaseTable(window, core.state.settings.record, core.state.leases));
  // The edit falls between the start's read and the thread's start. A thread that took the stamps
  // of its own first look as its base would never notice it, so the comparison has to go back to
  // what LoadSettings saw.
  sandbox.WriteIni("[DHCP]\n" + kStartLines + AddressLine("Gateway", "10.3.0.254"));

  SettingsReloadThread reload;
  ASSERT_TRUE(reload.Start(core));
  // The thread writes the record while this test polls it, so each look at the gateway is taken
  // under the service lock and hands back a copy.
  const auto gateway = [&core] {
    ServiceLockHold hold;
    return core.state.settings.record.gateway;
  };
  // Polls every 20 ms and gives up after 3 seconds. The unsigned difference stays right even if
  // the tick count wraps in between. The gateway is 0 until the edit is in force, as the first
  // file does not set one.
  const uint32_t began = TickCount();
  while (gateway() == 0 && TickCount() - began < 3000) SleepMs(20);
  reload.Stop();
  // Stop is called first, as Wait returns only when the thread has ended. After it the window can
  // be read without the lock.
  reload.Wait();
  EXPECT_STREQ(FormatAddress(gateway()).text, "10.3.0.254") << "within 3 s";
  EXPECT_TRUE(window.LoggedLineStarting(kInForcePrefix + sandbox.iniPath()));
}

}  // namespace
