// Linux side of the durable file: an flock held on the file itself.
#include "platform/durable_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/error_text.h"
#include "platform/files.h"

// The flock belongs to this open of the file, so a second open conflicts with it even within the
// same process.
struct DurableFile {
  int fd;
};

namespace {

// A rewrite may put a new file in the path's place between the open and the
// lock; a lock on the file replaced would keep no one out.
constexpr int kOpenAttempts = 8;

// Always false, so that a call can end in "|| Failed(error)" and yield both the result and the
// text. It must run before any other call that may change errno.
bool Failed(std::string* error) {
  *error = LastErrorText();
  return false;
}

// For a refusal decided here, where no system call has set errno.
bool Failed(std::string* error, int code) {
  errno = code;
  return Failed(error);
}

// An inode number is unique only within its device, so both are compared.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens path for reading and appending; O_APPEND makes every write land at
// the end, after a cut too.
int OpenForAppend(const char* path, int flags) {
  return open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | flags, 0666);
}

// Whether the opened file may be used: a regular file with a write bit.
bool Usable(int fd, struct stat* opened, std::string* error) {
  if (fstat(fd, opened) != 0) return Failed(error);
  if (!S_ISREG(opened->st_mode)) {
    *error = "not a regular file";
    return false;
  }
  // Root may open a file for writing whatever its mode, so the bits are tested here: 0444 & 0222
  // is 0 and gives EACCES, while 0644 leaves 0200 and passes.
  return (opened->st_mode & 0222) != 0 || Failed(error, EACCES);
}

}  // namespace

DurableOpenResult DurableOpen(const char* path, DurableFile** file, std::string* error) {
  *file = nullptr;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = OpenForAppend(path, 0);
    if (fd < 0) {
      Failed(error);
      return DurableOpenResult::kFailed;
    }
    struct stat opened;
    if (!Usable(fd, &opened, error)) {
      close(fd);
      return DurableOpenResult::kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Kept before Failed and close, either of which may change errno. Only EWOULDBLOCK means
      // another holder; any other error is a plain failure.
      const bool held = errno == EWOULDBLOCK;
      Failed(error);
      close(fd);
      return held ? DurableOpenResult::kHeld : DurableOpenResult::kFailed;
    }
    struct stat named;
    // With the lock held, the path must still name the file that was locked. If it names another
    // or nothing, this one is closed, which gives up its lock, and the next turn opens the path
    // anew.
    if (stat(path, &named) == 0 && SameFile(named, opened)) {
      *file = new DurableFile{fd};
      return DurableOpenResult::kOpened;
    }
    close(fd);
  }
  *error = "replaced again and again while it was opened";
  return DurableOpenResult::kFailed;
}

bool DurableReadAll(DurableFile* file, std::string* contents, std::string* error) {
  contents->clear();
  struct stat info;
  // The size only saves reallocations; the loop below reads until pread returns 0, whatever fstat
  // said.
  if (fstat(file->fd, &info) == 0 && info.st_size > 0)
    contents->reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file->fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(error);
    if (n == 0) return true;
    contents->append(chunk, static_cast<size_t>(n));
    at += n;
  }
}

// On false, a first part of the data may already stand at the file's end.
bool DurableAppend(DurableFile* file, const char* data, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = write(file->fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(error);
    // A write that takes nothing sets no errno and would repeat forever, so it is reported as EIO.
    if (n == 0) return Failed(error, EIO);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool DurableFlushData(DurableFile* file, std::string* error) {
  return fdatasync(file->fd) == 0 || Failed(error);
}

bool DurableTruncate(DurableFile* file, uint64_t length, std::string* error) {
  return ftruncate(file->fd, static_cast<off_t>(length)) == 0 || Failed(error);
}

bool DurableFlushFolder(const char* path, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, which stands for the current folder. A folder can be
  // opened only for reading, which is enough for fsync.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(error);
  const bool flushed = fsync(fd) == 0 || Failed(error);
  close(fd);
  return flushed;
}

void DurableClose(DurableFile* file) {
  if (file == nullptr) return;
  close(file->fd);  // releases the flock with the last descriptor of the file
  delete file;
}

std::string DurableTemporaryPath(const char* path) { return std::string(path) + ".tmp"; }

bool DurableWriteTemporary(const char* path, const std::string& contents,
                           DurableFile** temporary, std::string* error) {
  *temporary = nullptr;
  const std::string name = DurableTemporaryPath(path);
  const int fd = OpenForAppend(name.c_str(), O_TRUNC);
  if (fd < 0) return Failed(error);
  DurableFile* file = new DurableFile{fd};
  // The chain stops at the first step that fails, whose text is then in error. The flush comes
  // before the caller's rename, as otherwise a crash could leave the path naming a file whose
  // contents never reached the disk.
  const bool written = (flock(fd, LOCK_EX | LOCK_NB) == 0 || Failed(error)) &&
                       DurableAppend(file, contents.data(), contents.size(), error) &&
                       DurableFlushData(file, error);
  if (!written) {
    DurableClose(file);
    unlink(name.c_str());
    return false;
  }
  *temporary = file;
  return true;
}

bool DurablePutInPlace(const char* path, DurableFile** file, DurableFile* temporary,
                       std::string* error) {
  const std::string name = DurableTemporaryPath(path);
  struct stat old;
  // Each step below runs only while placed holds, so the rename is reached only when owner and
  // mode are set.
  bool placed = fstat((*file)->fd, &old) == 0 || Failed(error);
  if (placed) {
    // Only root may give a file another owner; the new file of any other
    // process is its own.
    if (geteuid() == 0 && fchown(temporary->fd, old.st_uid, old.st_gid) != 0)
      placed = Failed(error);
    // The mode follows the owner because a change of owner may clear the set-user and set-group
    // bits. The mask drops the file type: 0100640 becomes 0640.
    placed = placed && (fchmod(temporary->fd, old.st_mode & 07777) == 0 || Failed(error));
  }
  // rename swaps the name in one step, and the temporary is already locked, so the path never
  // names an unlocked file.
  placed = placed && (rename(name.c_str(), path) == 0 || Failed(error));
  if (!placed) {
    DurableClose(temporary);
    unlink(name.c_str());
    return false;
  }
  // Only now may the old lock go: the path already names the new, locked file.
  DurableClose(*file);
  *file = temporary;
  return true;
}

bool DurableRenameAside(const char* from, const char* to, std::string* error) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL alone leads to the fallback; an existing target has already come back as EEXIST and
  // ends here.
  if (errno != EINVAL) return Failed(error);
  // A file system that cannot refuse to replace: look first.
  if (FileExists(to)) return Failed(error, EEXIST);
  return rename(from, to) == 0 || Failed(error);
}

bool DurableWritable(const char* path, std::string* error) {
  struct stat info;
  if (stat(path, &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      *error = "not a regular file";
      return false;
    }
    // access grants root the write whatever the mode, so the bits are tested first, as DurableOpen
    // does.
    if ((info.st_mode & 0222) == 0) return Failed(error, EACCES);
    return access(path, W_OK) == 0 || Failed(error);
  }
  if (errno != ENOENT) return Failed(error);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Making a file needs both write and search permission on its folder. A missing folder fails
  // here too.
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0 || Failed(error);
}

bool DurableRemove(const char* path) { return unlink(path) == 0 || errno == ENOENT; }
