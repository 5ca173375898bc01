// File stamps and watches, for the caches of the stores and of the services
// list.
#include "platform/windows/file_stamp.h"

bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists &&
         CompareFileTime(&written, &other.written) == 0 &&
         size.QuadPart == other.size.QuadPart;
}

FileStamp StampOf(const char* path) {
  FileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    stamp.exists = true;
    stamp.written = data.ftLastWriteTime;
    stamp.size.HighPart = data.nFileSizeHigh;
    stamp.size.LowPart = data.nFileSizeLow;
  }
  return stamp;
}

bool Settled(const FileStamp& stamp) {
  if (!stamp.exists) return true;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER a, b;
  a.LowPart = now.dwLowDateTime;
  a.HighPart = now.dwHighDateTime;
  b.LowPart = stamp.written.dwLowDateTime;
  b.HighPart = stamp.written.dwHighDateTime;
  constexpr ULONGLONG kStep = 3ull * 10000000ull;  // 3 s in 100 ns units
  // The first test keeps the unsigned difference from wrapping: a time ahead of the clock counts
  // as unsettled. A file written 2 s ago gives 20000000, below kStep, and is unsettled too.
  return a.QuadPart > b.QuadPart && a.QuadPart - b.QuadPart > kStep;
}

bool FileWatch::Changed(const char* path) {
  // Forget also resets the pacer, so another path is looked at without delay.
  if (path_ != path) Forget();
  if (!pacer_.Due()) return false;
  const FileStamp stamp = StampOf(path);
  // settled_ is still the previous look's answer here, so the first look after the file settles
  // reports one last change.
  const bool changed = !known_ || !(stamp == stamp_) || !settled_;
  path_ = path;
  stamp_ = stamp;
  settled_ = Settled(stamp);
  known_ = true;
  return changed;
}
