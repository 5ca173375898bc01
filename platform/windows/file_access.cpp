// Windows side of the files a TFTP server serves: CreateFile follows
// links and junctions wherever they lead, so the final path of the opened
// handle must lie inside the root's own final path.
#include "platform/file_access.h"

#include <windows.h>

#include <string>

const bool kFileNamesIgnoreCase = true;

namespace {

// Lets others write, rename or delete a file while it is being served; FileStateOf is how a reader
// learns of it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The handle's path with every link and junction resolved, without the
// "\\?\" that the system puts before it; empty when it cannot be had.
std::string FinalPathOf(HANDLE handle) {
  char path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, VOLUME_NAME_DOS);
  // On success the length leaves out the closing null; when the buffer is too small it is the size
  // needed, so the second test catches a path that was not written.
  if (length == 0 || length >= sizeof path) return std::string();
  std::string text(path, length);
  if (text.compare(0, 4, "\\\\?\\") == 0) text.erase(0, 4);
  return text;
}

std::string FinalPathOfFolder(const char* folder) {
  // Asking for no access is enough to query the path, and CreateFile opens a folder only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle = CreateFileA(folder, 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  std::string path = FinalPathOf(handle);
  CloseHandle(handle);
  return path;
}

// The separator added to the folder keeps a sibling out: "C:\srv" becomes "C:\srv\", so
// "C:\srv2\a" differs at the seventh character. The path must be longer than that, which rules out
// the folder itself and the empty path of a failed look-up.
bool Inside(const std::string& path, std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return path.size() > folder.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(),
                        static_cast<int>(folder.size()), folder.data(),
                        static_cast<int>(folder.size())) == CSTR_EQUAL;
}

BeneathOpen Classify(DWORD error, const std::string& path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return BeneathOpen::kMissing;
    case ERROR_ACCESS_DENIED: {
      // A folder opened as a file is refused with the same error.
      const DWORD attributes = GetFileAttributesA(path.c_str());
      return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? BeneathOpen::kNotRegular
                 : BeneathOpen::kDenied;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return BeneathOpen::kDenied;
    default:
      return BeneathOpen::kFailed;
  }
}

bool IsRegularFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION facts;
  // The type is asked first, since a name such as NUL opens as a device rather than as a disk
  // file.
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &facts) &&
         (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

BeneathOpen OpenFileBeneath(const char* root, const char* relative, FileHandle* file,
                            uint64_t* size) {
  const std::string rootPath = FinalPathOfFolder(root);
  if (rootPath.empty()) return BeneathOpen::kMissing;
  std::string path = root;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  for (const char* c = relative; *c != '\0'; ++c) path += *c == '/' ? '\\' : *c;
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Classify(GetLastError(), path);
  if (!IsRegularFile(handle)) {
    CloseHandle(handle);
    return BeneathOpen::kNotRegular;
  }
  LARGE_INTEGER length;
  // The check is made on the open handle, not on the name, so a link changed after the open cannot
  // alter which file was judged. A final path that cannot be had is empty and counts as outside.
  if (!Inside(FinalPathOf(handle), rootPath) || !GetFileSizeEx(handle, &length)) {
    CloseHandle(handle);
    return BeneathOpen::kOutside;
  }
  *file = reinterpret_cast<FileHandle>(handle);
  *size = static_cast<uint64_t>(length.QuadPart);
  return BeneathOpen::kOpened;
}

// Reads on until size bytes are in or the file ends, so a short count means the end: 512 bytes
// asked at offset 512 of a 700-byte file give 188. An error gives -1 even after some bytes were
// read.
int FileReadAt(FileHandle file, uint64_t offset, void* buffer, int size) {
  int done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    const uint64_t position = offset + static_cast<uint64_t>(done);
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(Native(file), static_cast<char*>(buffer) + done,
                  static_cast<DWORD>(size - done), &got, &at)) {
      // With an explicit offset, a read that starts at the end fails with this error instead of
      // giving 0 bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<int>(got);
  }
  return done;
}

bool FileStateOf(FileHandle file, OpenFileState* state) {
  FILE_STANDARD_INFO facts;
  if (!GetFileInformationByHandleEx(Native(file), FileStandardInfo, &facts, sizeof facts))
    return false;
  state->size = static_cast<uint64_t>(facts.EndOfFile.QuadPart);
  state->removed = facts.DeletePending != FALSE;
  return true;
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(Native(file));
}

bool FolderExists(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
