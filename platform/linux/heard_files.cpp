// Stamps of files whose folder inotify watches. A look at such a stamp is
// one read of the inotify descriptor, which finds nothing queued in the
// common case, instead of a walk of the path; and since every change is
// announced, and announced before the call that made it returns, a stamp
// moves with each change, however close to the last its time is.
#include "platform/linux/heard_files.h"

#include <errno.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/linux/announcements.h"

namespace {

constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The file's own watch hears it written through any path: a hard link in
// another folder, or a bind mount over it.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_DONT_FOLLOW;

// A change that no event tells of (a folder above the file's own renamed
// or mounted over) is still found by a stat this often.
constexpr uint32_t kRestatMs = 1000;

// File systems on which every change is made by this host's kernel, so
// that inotify hears it.
bool LocalFileSystem(const char* folder) {
  struct statfs info;
  if (statfs(folder, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The folder of an absolute path, when it is reached without a symbolic
// link (a change behind a link is not announced in the link's folder).
bool PlainFolderOf(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == path.size() - 1) return false;
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  char resolved[PATH_MAX];
  return realpath(folder->c_str(), resolved) != nullptr && *folder == resolved;
}

// The stamp as StampOfFile takes it, but of the path itself: a file that
// has become a link cannot be heard.
bool LinkStamp(const std::string& path, FileStamp* stamp, bool* link) {
  *stamp = FileStamp();
  *link = false;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  *link = S_ISLNK(info.st_mode);
  stamp->exists = true;
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp->identity = static_cast<uint64_t>(info.st_ino) ^ (static_cast<uint64_t>(info.st_dev) << 40);
  return true;
}

struct HeardFile {
  int folder = -1;  // inotify watches: of the folder and of the file itself
  int self = -1;
  std::string name;
  bool dirty = true;
  uint32_t statedAt = 0;
  FileStamp stamp;
};

class HeardFiles {
 public:
  bool Stamp(const char* path, FileStamp* out) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (events_ < 0) Open();
    if (events_ < 0) return false;
    Listen();
    auto found = files_.find(path);
    if (found == files_.end()) found = files_.emplace(path, Watch(path)).first;
    HeardFile& file = found->second;
    if (file.folder < 0) return false;
    const uint32_t now = TickCount();
    if (file.dirty || now - file.statedAt > kRestatMs) {
      FileStamp stamp;
      bool link = false;
      if (!LinkStamp(path, &stamp, &link) || link) {
        file.folder = -1;  // stated by the caller from now on
        return false;
      }
      if (!WatchItself(path, file, stamp)) return false;
      stamp.heard = true;
      stamp.changes = file.stamp.changes;
      if (file.dirty || !(stamp == file.stamp)) stamp.changes = ++changes_;
      file.stamp = stamp;
      file.dirty = false;
      file.statedAt = now;
    }
    *out = file.stamp;
    return true;
  }

 private:
  void Open() {
    events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events_ >= 0)
      HearDescriptor(events_, EPOLLIN, [this] {
        std::lock_guard<std::mutex> hold(mutex_);
        Listen();
      });
  }

  // A file that cannot be heard keeps an entry without a watch, so that
  // it is not tried again at each look.
  HeardFile Watch(const char* path) {
    HeardFile file;
    std::string folder;
    if (PlainFolderOf(path, &folder, &file.name) && LocalFileSystem(folder.c_str()))
      file.folder = inotify_add_watch(events_, folder.c_str(), kFolderEvents);
    return file;
  }

  // The file's own watch follows the file at path: a new one is watched
  // when it replaces the last.
  bool WatchItself(const char* path, HeardFile& file, const FileStamp& stamp) {
    if (stamp.exists && file.self >= 0 && stamp.identity == file.stamp.identity) return true;
    const int last = file.self;
    // A file mounted over the path may lie on a file system of its own.
    file.self = stamp.exists && LocalFileSystem(path)
                    ? inotify_add_watch(events_, path, kFileEvents) : -1;
    if (last >= 0 && last != file.self) inotify_rm_watch(events_, last);
    if (stamp.exists && file.self < 0) {
      file.folder = -1;
      return false;
    }
    return true;
  }

  // Marks the files that the queued events may concern. A folder that went
  // away or moved is watched afresh at the next look at its files.
  void Listen() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(events_, buffer, sizeof buffer);
      if (n <= 0) return;
      AnnouncementHeard();
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        Hear(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void Hear(const inotify_event& event) {
    const bool lost = (event.mask & IN_Q_OVERFLOW) != 0;
    const bool gone = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    for (auto at = files_.begin(); at != files_.end();) {
      HeardFile& file = at->second;
      if (file.folder == event.wd && gone) {
        if (file.self >= 0) inotify_rm_watch(events_, file.self);
        at = files_.erase(at);
        continue;
      }
      if (file.self == event.wd && (event.mask & IN_IGNORED) != 0) file.self = -1;
      if (lost || file.self == event.wd ||
          (file.folder == event.wd && (event.len == 0 || file.name == event.name)))
        file.dirty = true;
      ++at;
    }
    if (gone && (event.mask & IN_IGNORED) == 0) inotify_rm_watch(events_, event.wd);
  }

  std::mutex mutex_;
  int events_ = -1;
  uint64_t changes_ = 0;
  std::unordered_map<std::string, HeardFile> files_;
};

}  // namespace

bool HeardStampOfFile(const char* path, FileStamp* stamp) {
  static HeardFiles files;
  return files.Stamp(path, stamp);
}
