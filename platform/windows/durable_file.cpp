// Windows side of the durable file: a lock file beside it, opened with no
// sharing and deleted when its handle closes, keeps a second holder out
// while the file itself is closed and replaced by a rewrite (a file that is
// open cannot be renamed over).
#include "platform/durable_file.h"

#include <windows.h>

#include "platform/error_text.h"

// The lock handle stays open from DurableOpen to DurableClose, while DurablePutInPlace closes the
// data handle and exchanges it. After a failed exchange data can be INVALID_HANDLE_VALUE, which
// CloseData allows for.
struct DurableFile {
  HANDLE data;
  HANDLE lock;  // INVALID_HANDLE_VALUE for a temporary file
};

namespace {

// Others may read the file, and rename or delete it (which a rewrite and a
// move aside do to a file this process holds open), but not write it.
constexpr DWORD kDataSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Turns the thread's last error into text and returns false, so that a caller can end with it. It
// must run before any clean-up call, which could change that error.
bool Failed(std::string* error) {
  *error = LastErrorText();
  return false;
}

HANDLE OpenData(const char* path, DWORD disposition) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kDataSharing, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The share mode of 0 is the lock: while this handle is open, a second open fails with a sharing
// violation. OPEN_ALWAYS takes over a lock file that was left behind.
HANDLE OpenLock(const char* path) {
  const std::string name = std::string(path) + ".lock";
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Windows refuses to open a read-only file for writing, but Wine run as
// root opens it all the same: the attribute is looked at too.
bool IsReadOnly(HANDLE data) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(data, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
    return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

bool Seek(HANDLE handle, int64_t offset, DWORD from, std::string* error) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(handle, distance, nullptr, from) || Failed(error);
}

bool WriteAll(HANDLE handle, const char* data, size_t size, std::string* error) {
  while (size > 0) {
    const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, part, &written, nullptr)) return Failed(error);
    // A write that succeeds without taking a byte would keep the loop going for ever, so it counts
    // as a failure; the code is set here because a successful WriteFile gives none.
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return Failed(error);
    }
    data += written;
    size -= written;
  }
  return true;
}

void CloseData(DurableFile* file) {
  if (file->data != INVALID_HANDLE_VALUE) CloseHandle(file->data);
  file->data = INVALID_HANDLE_VALUE;
}

}  // namespace

DurableOpenResult DurableOpen(const char* path, DurableFile** file, std::string* error) {
  *file = nullptr;
  // The lock comes before the data file, so a second caller is turned away without opening or
  // creating the data.
  const HANDLE lock = OpenLock(path);
  if (lock == INVALID_HANDLE_VALUE) {
    const bool held = GetLastError() == ERROR_SHARING_VIOLATION;
    Failed(error);
    return held ? DurableOpenResult::kHeld : DurableOpenResult::kFailed;
  }
  const HANDLE data = OpenData(path, OPEN_ALWAYS);
  if (data == INVALID_HANDLE_VALUE || IsReadOnly(data)) {
    // The text is taken before the handles close. Closing the lock also deletes its file, so a
    // later open can try again.
    Failed(error);
    if (data != INVALID_HANDLE_VALUE) CloseHandle(data);
    CloseHandle(lock);
    return DurableOpenResult::kFailed;
  }
  *file = new DurableFile{data, lock};
  return DurableOpenResult::kOpened;
}

bool DurableReadAll(DurableFile* file, std::string* contents, std::string* error) {
  contents->clear();
  LARGE_INTEGER size;
  if (GetFileSizeEx(file->data, &size) && size.QuadPart > 0)
    contents->reserve(static_cast<size_t>(size.QuadPart));
  if (!Seek(file->data, 0, FILE_BEGIN, error)) return false;
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file->data, chunk, sizeof chunk, &read, nullptr)) return Failed(error);
    if (read == 0) return true;
    contents->append(chunk, read);
  }
}

// Seeks to the end each time, since reading and truncating move the same file pointer.
bool DurableAppend(DurableFile* file, const char* data, size_t size, std::string* error) {
  return Seek(file->data, 0, FILE_END, error) && WriteAll(file->data, data, size, error);
}

bool DurableFlushData(DurableFile* file, std::string* error) {
  return FlushFileBuffers(file->data) || Failed(error);
}

// Cuts at the file pointer: length 60 on a 100-byte file keeps bytes 0 to 59, and a length past
// the end makes the file longer.
bool DurableTruncate(DurableFile* file, uint64_t length, std::string* error) {
  return Seek(file->data, static_cast<int64_t>(length), FILE_BEGIN, error) &&
         (SetEndOfFile(file->data) || Failed(error));
}

// No folder is flushed here: the moves below ask for write-through themselves.
bool DurableFlushFolder(const char*, std::string*) { return true; }

// The data closes before the lock, so the next holder never finds this handle still open. A null
// file is allowed.
void DurableClose(DurableFile* file) {
  if (file == nullptr) return;
  CloseData(file);
  if (file->lock != INVALID_HANDLE_VALUE) CloseHandle(file->lock);
  delete file;
}

std::string DurableTemporaryPath(const char* path) { return std::string(path) + ".tmp"; }

bool DurableWriteTemporary(const char* path, const std::string& contents,
                           DurableFile** temporary, std::string* error) {
  *temporary = nullptr;
  const std::string name = DurableTemporaryPath(path);
  const HANDLE data = OpenData(name.c_str(), CREATE_ALWAYS);
  if (data == INVALID_HANDLE_VALUE) return Failed(error);
  DurableFile* file = new DurableFile{data, INVALID_HANDLE_VALUE};
  // Flushed before it is handed over, so that DurablePutInPlace does not rename contents that are
  // still only in the cache.
  if (!WriteAll(data, contents.data(), contents.size(), error) ||
      !DurableFlushData(file, error)) {
    DurableClose(file);
    DeleteFileA(name.c_str());
    return false;
  }
  *temporary = file;
  return true;
}

// Needs the temporary that DurableWriteTemporary made for the same path, and uses it up whether
// the move succeeds or fails. The lock of *file is held throughout, so no other holder can step in
// while the data is closed.
bool DurablePutInPlace(const char* path, DurableFile** file, DurableFile* temporary,
                       std::string* error) {
  const std::string name = DurableTemporaryPath(path);
  CloseData(*file);
  if (!MoveFileExA(name.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failed(error);
    (*file)->data = OpenData(path, OPEN_EXISTING);
    DurableClose(temporary);
    DeleteFileA(name.c_str());
    return false;
  }
  // The temporary's handle, shared for deletion, follows the file it names.
  (*file)->data = temporary->data;
  // The handle belongs to *file now; without this, DurableClose would close it.
  temporary->data = INVALID_HANDLE_VALUE;
  DurableClose(temporary);
  return true;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when a file is already at to, so nothing is
// overwritten.
bool DurableRenameAside(const char* from, const char* to, std::string* error) {
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) || Failed(error);
}

// Judges by attributes alone and creates nothing. A missing file passes when its folder exists:
// for data\leases.db the folder data is looked at, for a bare name the current folder.
bool DurableWritable(const char* path, std::string* error) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = "not a regular file";
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return Failed(error);
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return Failed(error);
  std::string folder(path);
  const size_t last = folder.find_last_of("\\/");
  folder = last == std::string::npos ? "." : folder.substr(0, last);
  const DWORD folderAttributes = GetFileAttributesA(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) return Failed(error);
  if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return Failed(error);
}

bool DurableRemove(const char* path) {
  return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
