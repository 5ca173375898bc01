#include "base/look_round.h"

#include <atomic>

#include "platform/platform.h"

namespace {
std::atomic<uint64_t> Round{0};
std::atomic<uint32_t> RoundBeganAt{0};
}  // namespace

void BeginLookRound() {
  const uint32_t now = TickCount();
  if (Round.load() != 0 && now - RoundBeganAt.load() < kLookPeriodMs) return;
  RoundBeganAt.store(now);
  Round.fetch_add(1);
}

uint64_t CurrentLookRound() { return Round.load(); }

bool LookWatch::Due() {
  const uint64_t round = CurrentLookRound();
  if (lookedIn_ == round) return false;
  lookedIn_ = round;
  return true;
}
