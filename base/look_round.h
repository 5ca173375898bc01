// When a kept copy of something the service looks up for every request (the
// fixed addresses and other store values, the host's addresses and name,
// the client port) must be checked against its source again. The service
// loop begins a round for each batch of datagrams it takes; a kept copy
// looks at its source's stamp at most once a round. Rounds begin no more
// often than every kLookPeriodMs, so that where a look is dear (a round
// trip to Wine's server) a storm of requests does not pay for one each.
#pragma once

#include <cstdint>

// How often the stamp of a store, file or address list may be looked at
// (milliseconds): where a look is a system call of its own it is 0 (every
// batch of requests), under Wine, where each is a round trip to Wine's
// server, a few milliseconds.
#ifdef _WIN32
constexpr uint32_t kLookPeriodMs = 20;
#else
constexpr uint32_t kLookPeriodMs = 0;
#endif

// Begins a new round, unless the last one began less than the period ago,
// or every source is heard (see FileStamp) and the platform's ChangeCount
// has not moved since the last round.
void BeginLookRound();

// A kept copy whose source is not heard (or is heard again) says so: while
// one is not, every round begins.
void CountUnheardSource(int change);

// The round now running; 0 before the first.
uint64_t CurrentLookRound();

// One kept copy's claim on its look: Due is true once a round (and always
// after Forget), and the copy then looks at its source's stamp.
class LookWatch {
 public:
  bool Due();
  void Forget() { lookedIn_ = kNever; }

 private:
  static constexpr uint64_t kNever = ~uint64_t{0};
  uint64_t lookedIn_ = kNever;
};
