// Linux side of the seam: paths, a file's size and stamp (heard through
// inotify where it can be), the program's own path.
#include "platform/files.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/heard_files.h"

// Answers questions about files by path through stat, and times in nanoseconds since the epoch; a
// stamp comes from the inotify side when that can hear the file, else from a fresh stat.
const char kPathSeparator = '/';
const int64_t kFileTimeStep = 2000000000;

bool RegularFileSize(const char* path, uint64_t* size) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

FileStamp StampOfFile(const char* path) {
  FileStamp stamp;
  // On false the stamp is still untouched, so a failed stat below returns it with its defaults.
  if (HeardStampOfFile(path, &stamp)) return stamp;
  struct stat info;
  if (stat(path, &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  // The device number tells apart equal inode numbers on two devices: inode 5 on device 1 gives
  // 2^40 + 5. LinkStamp builds it the same way.
  stamp.identity = static_cast<uint64_t>(info.st_ino) ^ (static_cast<uint64_t>(info.st_dev) << 40);
  return stamp;
}

int64_t FileClockNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  // readlink writes no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  return true;
}

