// Files as the service looks at them: paths, sizes, stamps, the program's
// own file.
#pragma once

#include <cstdint>

// The character that separates a path's folders.
extern const char kPathSeparator;

// The size of a regular file, from its metadata alone: the file is not
// opened, so a pipe or a device never blocks the caller. False for anything
// that is not a regular file.
bool RegularFileSize(const char* path, uint64_t* size);

// What a file looked like, to tell whether it may have changed since: a
// file replaced whole has a new identity (Linux), an edit in place a new
// time or size. A missing file has a stamp too (exists false). Where the
// system announces every change of the file (inotify on Linux, for a file
// on a local file system reached without links), the stamp is heard: it
// also counts the changes announced, so that it moves with each.
struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  int64_t modified = 0;   // nanoseconds since 1970 (in 100 ns steps on Windows)
  uint64_t identity = 0;  // inode and device on Linux; 0 on Windows
  bool heard = false;
  uint64_t changes = 0;   // of a heard stamp
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && size == other.size &&
           modified == other.modified && identity == other.identity &&
           heard == other.heard && changes == other.changes;
  }
};
// The stamp of the file at path, from its metadata alone (it is not opened).
FileStamp StampOfFile(const char* path);
// The calendar time as a file's time would be now, in the same unit.
int64_t FileClockNow();
// The coarsest step in which the platform's file times move, in the same
// unit: two seconds on Linux (FAT), three on Windows (FAT, and a clock
// that a file server may set apart).
extern const int64_t kFileTimeStep;

// True when something exists at path (readable or not).
bool FileExists(const char* path);

// The full path of the running program file; false when it cannot be had.
bool ProgramFilePath(char* out, uint32_t size);
