// File stamps, for the caches of values that are read for every request
// (ini texts, the services list).
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/look_pacer.h"

struct FileStamp {
  bool exists = false;
  FILETIME written = {0, 0};
  ULARGE_INTEGER size = {};
  bool operator==(const FileStamp& other) const;
};

FileStamp StampOf(const char* path);

// File times move in steps of up to two seconds, so a file changed again
// within one step keeps its stamp: until its time is older than that, a
// cached copy must not be trusted.
bool Settled(const FileStamp& stamp);

// Tells a cache whether its file may have changed. The file is looked at
// as a LookPacer allows; a file whose stamp has not settled counts as
// changed at each look.
class FileWatch {
 public:
  // True at the first call, for another path, and when a look finds the
  // file changed or not yet settled.
  bool Changed(const char* path);
  // The next call looks and answers true: the caller wrote the file.
  void Forget() {
    known_ = false;
    pacer_.Reset();
  }

 private:
  std::string path_;
  FileStamp stamp_;
  bool settled_ = false;
  bool known_ = false;
  LookPacer pacer_;
};
