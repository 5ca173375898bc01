#include "base/look_round.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/host.h"

namespace {
std::atomic<uint64_t> Round{0};
std::atomic<uint32_t> RoundBeganAt{0};
std::atomic<uint64_t> ChangesAtRound{0};
std::atomic<int> UnheardSources{0};
}  // namespace

// While every kept copy's source is heard, a round without an announcement
// would find nothing new: it does not begin, and its looks are saved.
void BeginLookRound() {
  const uint32_t now = kLookPeriodMs > 0 ? TickCount() : 0;
  if (Round.load() != 0 && now - RoundBeganAt.load() < kLookPeriodMs) return;
  if (UnheardSources.load() == 0) {
    const uint64_t changes = ChangeCount();
    if (Round.load() != 0 && changes == ChangesAtRound.load()) return;
    ChangesAtRound.store(changes);
  }
  RoundBeganAt.store(now);
  Round.fetch_add(1);
}

void CountUnheardSource(int change) { UnheardSources.fetch_add(change); }

uint64_t CurrentLookRound() { return Round.load(); }

bool LookWatch::Due() {
  const uint64_t round = CurrentLookRound();
  if (lookedIn_ == round) return false;
  lookedIn_ = round;
  return true;
}
