// Tells a kept copy of a file or a store whether it must be read again,
// from the source's stamp, looked at once a look round.
#pragma once

#include <cstdint>

#include "base/look_round.h"
#include "platform/files.h"

// File times move in coarse steps (kFileTimeStep), so a file changed again
// within one step keeps its stamp: until its time is older than the step, a
// copy read from it must not be trusted. A heard stamp moves with every
// change, and is settled at once.
bool StampSettled(const FileStamp& stamp, int64_t now);

class StampWatch {
 public:
  StampWatch() = default;
  StampWatch(const StampWatch&) = delete;
  StampWatch& operator=(const StampWatch&) = delete;
  ~StampWatch();
  // True when the copy must be read again: at the first call, after Forget,
  // and when this round's look finds the stamp changed or not settled at
  // the last read. stampOf gives the source's stamp and is called only when
  // a look is due.
  template <typename StampOf>
  bool Outdated(StampOf stampOf) {
    const bool due = look_.Due();
    if (known_ && !due) return false;
    return Changed(stampOf());
  }
  // The next call reads again: the copy's owner wrote the source.
  void Forget() {
    known_ = false;
    look_.Forget();
  }

 private:
  bool Changed(const FileStamp& stamp);

  LookWatch look_;
  FileStamp stamp_;
  bool known_ = false;
  bool settled_ = false;
  bool unheard_ = false;  // counted among the unheard sources
};
