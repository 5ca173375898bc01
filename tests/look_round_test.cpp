#include <gtest/gtest.h>

#include "base/look_round.h"
#include "platform/platform.h"

namespace {

// A kept copy looks at its source once a round, and at once after it was
// told to forget; rounds begin no faster than the platform's period.
TEST(LookWatch, IsDueOnceARound) {
  LookWatch watch;
  BeginLookRound();
  EXPECT_TRUE(watch.Due());
  EXPECT_FALSE(watch.Due()) << "one look a round";
  watch.Forget();
  EXPECT_TRUE(watch.Due()) << "a forgotten copy looks again";
  const uint64_t round = CurrentLookRound();
  const uint32_t start = TickCount();
  while (TickCount() - start <= kLookPeriodMs) SleepMs(1);
  BeginLookRound();
  EXPECT_EQ(CurrentLookRound(), round + 1);
  EXPECT_TRUE(watch.Due()) << "a new round, a new look";
  BeginLookRound();
  if (kLookPeriodMs > 0)
    EXPECT_EQ(CurrentLookRound(), round + 1) << "no round within the period";
  else
    EXPECT_EQ(CurrentLookRound(), round + 2) << "each batch a round";
}

}  // namespace
