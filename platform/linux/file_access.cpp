// Linux side of the files a TFTP server serves: openat2 keeps the open
// below the root (a link it will not follow is judged by where it leads),
// and the open file is read with pread.
#include "platform/file_access.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

const bool kFileNamesIgnoreCase = false;

namespace {

// O_NONBLOCK: a FIFO opens without waiting for a writer (it is refused
// after the open); O_NOCTTY: a terminal device never becomes ours.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int OpenAt2(int folder, const char* path, int flags, uint64_t resolve) {
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// Before openat2 (Linux 5.6): one name at a time, none of them a link.
int OpenByWalk(int root, const char* relative) {
  std::string path = relative;
  int folder = dup(root);
  size_t start = 0;
  while (folder >= 0) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash - start);
    const bool last = slash == std::string::npos;
    const int flags = last ? kReadFlags : O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const int next = name.empty() ? dup(folder)
                                  : openat(folder, name.c_str(), flags | O_NOFOLLOW);
    const int error = errno;
    close(folder);
    errno = error;
    if (last) return next;
    folder = next;
    start = slash + 1;
  }
  return -1;
}

// Whether path is the folder or lies below it; both real paths.
bool IsBeneath(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// A way that openat2 or the walk will not take (an absolute link, or any
// link for the walk) may still end at a file inside the root. The way is
// followed with O_PATH, which opens no device, and the real path of what
// it reached is compared with the root's; only then is that same file
// opened to be read, through its descriptor. EXDEV when it lies outside.
int OpenThroughLinks(const char* root, int folder, const char* path) {
  const int reached = openat(folder, path, O_PATH | O_CLOEXEC);
  if (reached < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(reached);
  char real[PATH_MAX + 1];
  const ssize_t length = readlink(self.c_str(), real, PATH_MAX);
  char* rootReal = realpath(root, nullptr);
  const bool inside = length > 0 && rootReal != nullptr &&
                      IsBeneath(rootReal, std::string(real, static_cast<size_t>(length)));
  free(rootReal);
  const int descriptor = inside ? open(self.c_str(), kReadFlags) : -1;
  const int error = inside ? errno : EXDEV;
  close(reached);
  errno = error;
  return descriptor;
}

BeneathOpen Classify(int error) {
  switch (error) {
    case EXDEV:   // RESOLVE_BENEATH: the way leads out, or a link is absolute
    case ELOOP:   // a magic link, or a link met by the walk
      return BeneathOpen::kOutside;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return BeneathOpen::kMissing;
    case EACCES:
    case EPERM:
      return BeneathOpen::kDenied;
    default:
      return BeneathOpen::kFailed;
  }
}

}  // namespace

BeneathOpen OpenFileBeneath(const char* root, const char* relative, FileHandle* file,
                            uint64_t* size) {
  const int folder = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno == EACCES ? BeneathOpen::kDenied : BeneathOpen::kMissing;
  const char* path = *relative == '\0' ? "." : relative;
  int descriptor = OpenAt2(folder, path, kReadFlags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (descriptor < 0 && errno == ENOSYS) descriptor = OpenByWalk(folder, path);
  if (descriptor < 0 && (errno == EXDEV || errno == ELOOP))
    descriptor = OpenThroughLinks(root, folder, path);
  const int error = errno;
  close(folder);
  if (descriptor < 0) return Classify(error);
  struct stat facts;
  if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(descriptor);
    return BeneathOpen::kNotRegular;
  }
  // Reads of a regular file never wait, so the descriptor may block.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  *file = descriptor;
  *size = static_cast<uint64_t>(facts.st_size);
  return BeneathOpen::kOpened;
}

int FileReadAt(FileHandle file, uint64_t offset, void* buffer, int size) {
  int done = 0;
  while (done < size) {
    const ssize_t got = pread(static_cast<int>(file), static_cast<char*>(buffer) + done,
                              static_cast<size_t>(size - done),
                              static_cast<off_t>(offset + static_cast<uint64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<int>(got);
  }
  return done;
}

bool FileStateOf(FileHandle file, OpenFileState* state) {
  struct stat facts;
  if (fstat(static_cast<int>(file), &facts) != 0) return false;
  state->size = static_cast<uint64_t>(facts.st_size);
  state->removed = facts.st_nlink == 0;
  return true;
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) close(static_cast<int>(file));
}

bool FolderExists(const char* path) {
  struct stat facts;
  return stat(path, &facts) == 0 && S_ISDIR(facts.st_mode);
}
