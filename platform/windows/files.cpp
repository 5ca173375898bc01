// Windows side of the seam: paths, a file's size and stamp from its
// attributes, the program's own path.
#include "platform/files.h"

#include <windows.h>

#include "platform/windows/file_time.h"

const char kPathSeparator = '\\';
const int64_t kFileTimeStep = 3000000000;

int64_t NanosecondsSince1970(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;  // 100 ns units
  return (static_cast<int64_t>(ticks.QuadPart) - kTicksTo1970) * 100;
}

bool RegularFileSize(const char* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                           FILE_ATTRIBUTE_REPARSE_POINT;
  if ((data.dwFileAttributes & notRegular) != 0) return false;
  *size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

FileStamp StampOfFile(const char* path) {
  FileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return stamp;
  stamp.exists = true;
  stamp.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  stamp.modified = NanosecondsSince1970(data.ftLastWriteTime);
  return stamp;
}

int64_t FileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return NanosecondsSince1970(now);
}

bool FileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool ProgramFilePath(char* out, uint32_t size) {
  if (size == 0) return false;
  const DWORD n = GetModuleFileNameA(nullptr, out, size);
  if (n == 0 || n >= size) return false;
  out[n] = '\0';
  return true;
}
