// Files opened only from inside a folder, for the TFTP server: the open
// that follows no way out of the folder, and reads of the open file.
#pragma once

#include <cstdint>

// An open file as the TFTP server keeps it; kInvalidFile when none.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Whether the platform's file names ignore letter case (Windows), so that
// an absolute name is compared with the root's path without regard to it.
extern const bool kFileNamesIgnoreCase;

// What an open below a folder found.
enum class BeneathOpen {
  kOpened,      // a regular file inside the folder, open for reading
  kMissing,     // nothing by that name, or the folder itself is missing
  kOutside,     // a link or junction on the way leads out of the folder
  kNotRegular,  // a folder, a FIFO, a device or a socket
  kDenied,      // the system refused the read
  kFailed,      // any other failure
};

// Opens relative, names joined by '/' (none of them ".."), below the folder
// root for reading. Links are followed only while they stay inside root:
// on Linux openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS (before
// Linux 5.6, a walk that follows no link at all); on Windows the final
// path of the opened handle must lie inside root's. A FIFO is opened
// without waiting for a writer and then refused. On kOpened, *file and
// *size are set; otherwise nothing is left open.
BeneathOpen OpenFileBeneath(const char* root, const char* relative, FileHandle* file,
                            uint64_t* size);

// Reads up to size bytes at offset: the bytes read (fewer only at the end
// of the file), or -1 on failure.
int FileReadAt(FileHandle file, uint64_t offset, void* buffer, int size);

// How an open file stands now: its size, and whether it was removed from
// its folder (the open handle still reads what it held).
struct OpenFileState {
  uint64_t size = 0;
  bool removed = false;
};
// False when the system cannot tell.
bool FileStateOf(FileHandle file, OpenFileState* state);

void FileClose(FileHandle file);

// True when path is a folder (followed through links).
bool FolderExists(const char* path);
