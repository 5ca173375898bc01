// The kept copies of what every request asks for: when they look at their
// source again, and that they read it again only when its stamp says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "config/settings_store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stores.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(StampSettled, TrustsAFileOnceItsTimeIsOlderThanOneStep) {
  const int64_t now = 1700000000LL * 1000000000;
  struct Case {
    const char* what;
    bool exists;
    int64_t age;
    bool settled;
  };
  const Case cases[] = {
      {"missing", false, 0, true},
      {"just written", true, 0, false},
      {"one step old", true, kFileTimeStep, false},
      {"older than a step", true, kFileTimeStep + 1, true},
      {"from the future", true, -kFileTimeStep, false},
  };
  for (const Case& c : cases) {
    FileStamp stamp;
    stamp.exists = c.exists;
    stamp.modified = now - c.age;
    EXPECT_EQ(StampSettled(stamp, now), c.settled) << c.what;
  }
}

// A source whose stamp the test sets, counting the looks at it.
struct CountedSource {
  FileStamp stamp;
  int looks = 0;
  FileStamp Look() {
    ++looks;
    return stamp;
  }
};

FileStamp OldStamp(uint64_t size) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = size;
  stamp.modified = FileClockNow() - 10 * kFileTimeStep;
  return stamp;
}

void NextRound() {
  const uint32_t start = TickCount();
  while (TickCount() - start <= kLookPeriodMs) SleepMs(1);
  BeginLookRound();
}

TEST(StampWatch, LooksOnceARoundAndReadsOnlyAfterAChange) {
  CountedSource source;
  source.stamp = OldStamp(10);
  StampWatch watch;
  const auto outdated = [&] { return watch.Outdated([&] { return source.Look(); }); };
  NextRound();
  EXPECT_TRUE(outdated()) << "the first question reads";
  EXPECT_FALSE(outdated());
  EXPECT_EQ(source.looks, 1) << "one look a round";
  NextRound();
  EXPECT_FALSE(outdated()) << "same stamp: the copy is kept";
  EXPECT_EQ(source.looks, 2);
  source.stamp.size = 11;
  EXPECT_FALSE(outdated()) << "a change is seen in the next round, not within this one";
  NextRound();
  EXPECT_TRUE(outdated()) << "a changed stamp reads again";
  watch.Forget();
  EXPECT_TRUE(outdated()) << "after Forget the next question reads";
}

TEST(StampWatch, ReadsAtEachRoundUntilTheStampHasSettled) {
  CountedSource source;
  source.stamp = OldStamp(10);
  source.stamp.modified = FileClockNow();  // just written
  StampWatch watch;
  const auto outdated = [&] { return watch.Outdated([&] { return source.Look(); }); };
  NextRound();
  EXPECT_TRUE(outdated());
  NextRound();
  EXPECT_TRUE(outdated()) << "a file changed again within the step keeps its stamp";
  source.stamp.modified -= 10 * kFileTimeStep;
  NextRound();
  EXPECT_TRUE(outdated()) << "the look that finds it settled reads once more";
  NextRound();
  EXPECT_FALSE(outdated());
}

class KeptFixedAddressesTest : public ServiceTest {
 protected:
  std::string Fixed() {
    const DhcpMessage message = Request(1, {0x02, 0, 0, 0, 0x13, 0x88}).Build();
    const std::optional<uint32_t> fixed = LookupStaticAddress(state.settings, message);
    return fixed ? FormatAddress(*fixed).text : "none";
  }
  // Writes the ini file with the client's fixed address, keeping the file's
  // size (the address texts are of one length) and giving it a time.
  void WriteIniAt(const char* address, fs::file_time_type time) {
    {
      std::ofstream file(sandbox.iniPath(), std::ios::binary | std::ios::trunc);
      file << "[DHCP]\n02:00:00:00:13:88=" << address << "\n";
    }
    fs::last_write_time(sandbox.iniPath(), time);
  }
};

TEST_F(KeptFixedAddressesTest, AChangedIniFileIsSeenByTheNextRound) {
  Load("02:00:00:00:13:88=10.0.0.1\n");
  EXPECT_EQ(Fixed(), "10.0.0.1");
  sandbox.WriteIni("[DHCP]\n02:00:00:00:13:88=10.0.0.22\n");
  EXPECT_EQ(Fixed(), "10.0.0.22");
  sandbox.RemoveIni();
  EXPECT_EQ(Fixed(), "none");
}

TEST_F(KeptFixedAddressesTest, AnUnchangedStampKeepsTheCopy) {
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  WriteIniAt("10.0.0.1", hourAgo);
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.1");
  // The same size and time, as an edit within one step of a coarse clock
  // leaves them: a settled file is not read again, unless the system
  // announced the change.
  WriteIniAt("10.0.0.2", hourAgo);
  NextRound();
  EXPECT_EQ(Fixed(), StampOfFile(sandbox.iniPath().c_str()).heard ? "10.0.0.2" : "10.0.0.1");
  WriteIniAt("10.0.0.2", hourAgo + std::chrono::seconds(1));
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.2");
}

TEST_F(KeptFixedAddressesTest, AFileWrittenWithinTheStepIsReadEachRound) {
  const auto now = fs::file_time_type::clock::now();
  WriteIniAt("10.0.0.1", now);
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.1");
  WriteIniAt("10.0.0.2", now);
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.2");
}

TEST_F(KeptFixedAddressesTest, AChangedSecondStoreIsSeenByTheNextRound) {
  NextRound();
  EXPECT_EQ(Fixed(), "none");
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("02:00:00:00:13:88", "10.0.0.3")}));
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.3");
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("02:00:00:00:13:88", "10.0.0.44")}));
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.44");
}

TEST_F(KeptFixedAddressesTest, TheIniTextHidesTheSecondStoresValue) {
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("02:00:00:00:13:88", "10.0.0.9")}));
  Load("02:00:00:00:13:88=10.0.0.1\n");
  EXPECT_EQ(Fixed(), "10.0.0.1");
  EXPECT_TRUE(FixedAddressSet(state.settings).Contains(ParseAddress("10.0.0.1")));
  EXPECT_FALSE(FixedAddressSet(state.settings).Contains(ParseAddress("10.0.0.9")))
      << "a name in both stores has its ini text alone";
}

#if defined(__linux__)
// The ini file of a test that no announcement tells about: a folder of its
// own in the test's sandbox.
class UnannouncedIniTest : public KeptFixedAddressesTest {
 protected:
  void SetUp() override {
    KeptFixedAddressesTest::SetUp();
    top_ = fs::path(sandbox.iniPath()).parent_path() / "unheard";  // the test's own
    fs::create_directories(top_);
    // The second store's folder, so that the store is heard as well: a
    // source that is not would begin every round.
    fs::create_directories(fs::path(SecondStoreLocation(SettingsKeyPath)).parent_path());
  }
  void TearDown() override {
    fs::remove_all(top_);
    KeptFixedAddressesTest::TearDown();
  }
  void WriteFile(const fs::path& path, const char* address) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "[DHCP]\n02:00:00:00:13:88=" << address << "\n";
  }
  void UseIni(const fs::path& path) {
    CopyText(state.settings.IniPath, sizeof state.settings.IniPath, path.c_str());
    NextRound();
  }
  // Rounds as batches of requests begin them, until the fixed address is
  // the one expected or the time is up.
  bool SeenWithin(const char* address, uint32_t milliseconds) {
    const uint32_t start = TickCount();
    do {
      NextRound();
      if (Fixed() == address) return true;
      SleepMs(20);
    } while (TickCount() - start < milliseconds);
    return false;
  }
  fs::path top_;
};

// A file behind a symbolic link is not heard: each round looks at it, so
// the next request after a change sees it.
TEST_F(UnannouncedIniTest, AFileBehindALinkIsLookedAtEveryRound) {
  WriteFile(top_ / "real" / "pelmora.ini", "10.0.0.1");
  fs::create_symlink(top_ / "real" / "pelmora.ini", top_ / "pelmora.ini");
  UseIni(top_ / "pelmora.ini");
  ASSERT_FALSE(StampOfFile(state.settings.IniPath).heard);
  EXPECT_EQ(Fixed(), "10.0.0.1");
  WriteFile(top_ / "real" / "pelmora.ini", "10.0.0.2");
  NextRound();
  EXPECT_EQ(Fixed(), "10.0.0.2");
}

// A heard file whose path comes to name another file without an event (a
// folder above its own folder replaced by a rename): the look that every
// kept copy gets once a second, announcement or not, finds it.
TEST_F(UnannouncedIniTest, AChangeNoEventTellsOfIsSeenWithinSeconds) {
  WriteFile(top_ / "a" / "dhcp" / "pelmora.ini", "10.0.0.1");
  WriteFile(top_ / "b" / "dhcp" / "pelmora.ini", "10.0.0.2");
  UseIni(top_ / "a" / "dhcp" / "pelmora.ini");
  if (!StampOfFile(state.settings.IniPath).heard || !SecondStoreStamp(SettingsKeyPath).heard)
    GTEST_SKIP() << "no file is heard here";
  EXPECT_EQ(Fixed(), "10.0.0.1");
  ASSERT_FALSE(SeenWithin("10.0.0.2", 300)) << "nothing changed yet";
  fs::rename(top_ / "a", top_ / "old");
  fs::rename(top_ / "b", top_ / "a");
  EXPECT_TRUE(SeenWithin("10.0.0.2", 3000));
}
#endif

TEST_F(KeptFixedAddressesTest, OwnWritesAreSeenAtOnce) {
  Load("02:00:00:00:13:88=10.0.0.1\n");
  EXPECT_EQ(Fixed(), "10.0.0.1");
  // No new round: a save is seen by the very next request.
  ASSERT_TRUE(WriteSettings(SettingsKeyPath,
                            {{"02:00:00:00:13:88", "10.0.0.5", 9, kSettingText}},
                            sandbox.iniPath().c_str()));
  EXPECT_EQ(Fixed(), "10.0.0.5");
}

}  // namespace
