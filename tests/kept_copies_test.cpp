// The kept copies of what every request asks for: when they look at their
// source again, and that they read it again only when its stamp says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/look_round.h"
#include "base/stamp_watch.h"
#include "base/text.h"
#include "config/fixed_addresses.h"
#include "config/settings_store.h"
#include "platform/platform.h"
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
    return FormatAddress(LookupStaticAddress(message)).text;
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
  EXPECT_EQ(Fixed(), "255.255.255.255");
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
  EXPECT_EQ(Fixed(), "255.255.255.255");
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
  EXPECT_TRUE(FixedAddressSet().Contains(ParseAddress("10.0.0.1")));
  EXPECT_FALSE(FixedAddressSet().Contains(ParseAddress("10.0.0.9")))
      << "a name in both stores has its ini text alone";
}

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
