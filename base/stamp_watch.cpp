/*
 * Judges from a source's stamp whether a kept copy must be read again, and keeps the shared count
 * of unheard sources in step with each watch's life.
 */
#include "base/stamp_watch.h"

bool StampSettled(const FileStamp& stamp, int64_t now) {
  return !stamp.exists || stamp.heard || now - stamp.modified > kFileTimeStep;
}

bool StampWatch::Changed(const FileStamp& stamp) {
  // Tested before the fields are overwritten: a stamp unsettled at the last look forces another
  // read even when it is equal.
  const bool changed = !known_ || !settled_ || !(stamp == stamp_);
  stamp_ = stamp;
  settled_ = StampSettled(stamp, FileClockNow());
  known_ = true;
  if (unheard_ != !stamp.heard) {
    unheard_ = !stamp.heard;
    CountUnheardSource(unheard_ ? 1 : -1);
  }
  return changed;
}

StampWatch::~StampWatch() {
  if (unheard_) CountUnheardSource(-1);
}
