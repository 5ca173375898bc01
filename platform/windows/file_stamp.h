// A file's version as its size and time of last write tell it, for the
// caches of values that are read for every request (ini texts, the
// services list).
#pragma once

#include <windows.h>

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
