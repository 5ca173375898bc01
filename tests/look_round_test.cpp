#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/look_round.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

void WaitOutThePeriod() {
  const uint32_t start = TickCount();
  while (TickCount() - start <= kLookPeriodMs) SleepMs(1);
}

// A kept copy looks at its source once a round, and at once after it was
// told to forget; while a source is not heard, rounds begin at each batch,
// but no faster than the platform's period.
TEST(LookWatch, IsDueOnceARound) {
  CountUnheardSource(1);
  LookWatch watch;
  BeginLookRound();
  EXPECT_TRUE(watch.Due());
  EXPECT_FALSE(watch.Due()) << "one look a round";
  watch.Forget();
  EXPECT_TRUE(watch.Due()) << "a forgotten copy looks again";
  const uint64_t round = CurrentLookRound();
  WaitOutThePeriod();
  BeginLookRound();
  EXPECT_EQ(CurrentLookRound(), round + 1);
  EXPECT_TRUE(watch.Due()) << "a new round, a new look";
  BeginLookRound();
  if (kLookPeriodMs > 0)
    EXPECT_EQ(CurrentLookRound(), round + 1) << "no round within the period";
  else
    EXPECT_EQ(CurrentLookRound(), round + 2) << "each batch a round";
  CountUnheardSource(-1);
}

// While every source is heard, a batch begins a round only when the system
// announced a change. The rule is the process's own: run on its own (as
// ctest runs each test), since a source of another test that is not heard
// makes every batch a round.
TEST(LookRound, WithEverySourceHeardWaitsForAnAnnouncement) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("pelmora-round-" + std::to_string(TickCount()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "pelmora.ini").string();
  { std::ofstream(path) << "[DHCP]\n"; }
  if (!StampOfFile(path.c_str()).heard) GTEST_SKIP() << "no file is heard here";
  // What earlier tests of this process changed may still be announced.
  uint64_t round = 0;
  for (int i = 0; i < 10 && round != CurrentLookRound(); ++i) {
    round = CurrentLookRound();
    BeginLookRound();
  }
  ASSERT_EQ(CurrentLookRound(), round) << "nothing announced";
  { std::ofstream(path) << "[DHCP]\nPoolSize=5\n"; }
  BeginLookRound();
  EXPECT_EQ(CurrentLookRound(), round + 1) << "the change announced";
  CountUnheardSource(1);
  BeginLookRound();
  BeginLookRound();
  EXPECT_EQ(CurrentLookRound(), round + 3) << "a source not heard: each batch a round";
  CountUnheardSource(-1);
  std::filesystem::remove_all(folder);
}

}  // namespace
