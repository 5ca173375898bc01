// Paces a cache's looks at whatever tells it of a change (a file's stamp,
// an event the system sets), for the caches of the stores, the services
// list and the host's addresses. Each look is a call into the system that
// under Wine walks a path or makes a round trip to Wine's server, so it is
// made no more than every few milliseconds, not for every request.
#pragma once

#include <windows.h>

class LookPacer {
 public:
  static constexpr DWORD kEveryMs = 20;

  // True when a look is due, which it then counts as made.
  bool Due() {
    const DWORD now = GetTickCount();
    if (looked_ && now - lookedAt_ < kEveryMs) return false;
    looked_ = true;
    lookedAt_ = now;
    return true;
  }
  // The next look is due at once.
  void Reset() { looked_ = false; }

 private:
  bool looked_ = false;
  DWORD lookedAt_ = 0;
};
