#include "platform/linux/profile_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "platform/error_text.h"

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// The section a line opens, or false when it opens none.
bool SectionHeader(const std::string& line, std::string* name) {
  const std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '[') return false;
  const size_t close = text.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(text.substr(1, close - 1));
  return true;
}

// A line whose first character that is not a blank is ';' or '#' is a
// comment, whatever else it holds.
bool IsComment(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && (line[first] == ';' || line[first] == '#');
}

// The name and text of a "name=text" line, or false when it has no '='.
bool ValueLine(const std::string& line, std::string* name, std::string* text) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *name = Trim(line.substr(0, equals));
  *text = Trim(line.substr(equals + 1));
  return true;
}

// Why a file that opens is not read: a folder in the system's words, a
// pipe or a device in words of its own.
std::string NotRegularText(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "Not a regular file";
  errno = EISDIR;
  return LastErrorText();
}

// The whole text of a file; a missing file has none. False, with the
// system's text of why in error, when the file exists but cannot be read
// whole, or is no regular file (which is opened without waiting, so that a
// pipe never stalls a reader).
bool ReadText(const char* path, std::string* text, std::string* error) {
  text->clear();
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = LastErrorText();
    return false;
  }
  struct stat info;
  bool read = fstat(fd, &info) == 0;
  if (!read) *error = LastErrorText();
  if (read && !S_ISREG(info.st_mode)) {
    *error = NotRegularText(info);
    read = false;
  }
  char chunk[65536];
  while (read) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = LastErrorText();
      read = false;
    } else {
      text->append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return read;
}

// The lines of a file, as getline splits them; a missing file has none.
// False when ReadText is.
bool ReadLines(const char* path, std::vector<std::string>* lines) {
  lines->clear();
  std::string text, error;
  if (!ReadText(path, &text, &error)) return false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// What a reader asks of a file: the sections, each with its names in the
// file's order and their texts by name. Only the first section of a name
// counts, and in it the first line of a name.
struct ParsedSection {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> texts;  // by lower-case name
};
using ParsedFile = std::unordered_map<std::string, ParsedSection>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

ParsedFile Parse(const std::vector<std::string>& lines) {
  ParsedFile file;
  ParsedSection* current = nullptr;
  for (const std::string& line : lines) {
    std::string header, key, text;
    if (SectionHeader(line, &header)) {
      const std::string name = Lower(header);
      current = file.count(name) ? nullptr : &file[name];
    } else if (current != nullptr && !IsComment(line) && ValueLine(line, &key, &text)) {
      if (current->texts.emplace(Lower(key), text).second) current->names.push_back(key);
    }
  }
  return file;
}

// The file as it is now; what cannot be read holds nothing.
ParsedFile ParseFile(const char* path) {
  std::vector<std::string> lines;
  ReadLines(path, &lines);
  return Parse(lines);
}

const ParsedSection* FindSection(const ParsedFile& file, const char* section) {
  const auto found = file.find(Lower(section));
  return found != file.end() ? &found->second : nullptr;
}

}  // namespace

bool ProfileFind(const char* path, const char* section, const char* name,
                 std::string* value) {
  const ParsedFile file = ParseFile(path);
  const ParsedSection* found = FindSection(file, section);
  if (found == nullptr) return false;
  const auto text = found->texts.find(Lower(name));
  if (text == found->texts.end()) return false;
  *value = text->second;
  return true;
}

std::vector<std::string> ProfileNames(const char* path, const char* section) {
  const ParsedFile file = ParseFile(path);
  const ParsedSection* found = FindSection(file, section);
  return found != nullptr ? found->names : std::vector<std::string>();
}

std::vector<IniText> ProfileSection(const char* path, const char* section) {
  const ParsedFile file = ParseFile(path);
  const ParsedSection* found = FindSection(file, section);
  std::vector<IniText> values;
  if (found == nullptr) return values;
  for (const std::string& name : found->names)
    values.push_back({name, found->texts.at(Lower(name))});
  return values;
}

bool ProfileUnreadable(const char* path, std::string* error) {
  std::string text;
  return !ReadText(path, &text, error);
}

std::string ProfileUnquoted(const std::string& text) {
  const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
                      text.back() == text.front();
  return quoted ? text.substr(1, text.size() - 2) : text;
}

namespace {

// The file that path names once symbolic links are followed, so that a write
// replaces the link's target and keeps the link. A link to nowhere gives
// the path where its target would be.
std::string LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {  // as many as the kernel follows
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[4096];
    const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    const size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos
                  ? std::string(target)
                  : current.substr(0, slash + 1) + target;
  }
  return current;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a file may be written: a file without any write permission bit is
// read-only, as the Windows attribute is, even for root.
bool MayWrite(const char* path, const struct stat& info) {
  return (info.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

bool WriteWhole(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside target that no one else uses; its mode is the one that
// a new file gets (0666 less the umask). -1 when none can be made.
int CreateTemporary(const std::string& target, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = FolderOf(target) + "/." + name + "." + std::to_string(getpid()) + "." +
                 std::to_string(counter++) + ".tmp";
    const int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the temporary file the old file's owner; false when this process
// may not give it (the file is another user's).
bool KeepOwner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  return (now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
         fchown(fd, old.st_uid, old.st_gid) == 0;
}

// Writes text over the file itself, which keeps its owner but may be left
// half written by a crash.
bool RewriteInPlace(const std::string& target, const std::string& text) {
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteWhole(fd, text) && fsync(fd) == 0;
  return close(fd) == 0 && written;
}

// Puts text in the place of target: written to a temporary file, flushed to
// disk, renamed over target, and the rename flushed with the folder. old is
// the file replaced, whose owner and mode the new one takes, or null.
bool ReplaceFile(const std::string& target, const std::string& text,
                 const struct stat* old) {
  std::string temporary;
  const int fd = CreateTemporary(target, &temporary);
  if (fd < 0) return false;
  if (old != nullptr && !KeepOwner(fd, *old)) {
    // Another user's file that this process may write: a new file could
    // not be that user's, so the file is written over instead.
    close(fd);
    unlink(temporary.c_str());
    return RewriteInPlace(target, text);
  }
  bool written = (old == nullptr || fchmod(fd, old->st_mode & 07777) == 0) &&
                 WriteWhole(fd, text) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

// Sets name=value in the lines: in place of the section's line of that name,
// else after the section's last value, else in a section added at the end.
void SetValue(std::vector<std::string>* lines, const char* section,
              const std::string& name, const std::string& value, bool crlf) {
  const std::string end = crlf ? "\r" : "";
  bool found = false;
  size_t insertAt = lines->size();
  for (size_t i = 0; i < lines->size(); ++i) {
    std::string header, key, text;
    if (SectionHeader((*lines)[i], &header)) {
      if (found) break;
      if (SameName(header, section)) {
        found = true;
        insertAt = i + 1;
      }
    } else if (found && ValueLine((*lines)[i], &key, &text)) {
      if (SameName(key, name.c_str())) {
        (*lines)[i] = key + "=" + value + end;
        return;
      }
      insertAt = i + 1;
    }
  }
  if (!found) {
    lines->push_back("[" + std::string(section) + "]" + end);
    lines->push_back(name + "=" + value + end);
  } else {
    lines->insert(lines->begin() + static_cast<long>(insertAt), name + "=" + value + end);
  }
}

}  // namespace

bool ProfileWriteAll(const char* path, const char* section,
                     const std::vector<IniText>& values) {
  const std::string target = LinkTarget(path);
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && !MayWrite(target.c_str(), info)) return false;
  std::vector<std::string> lines;
  if (!ReadLines(target.c_str(), &lines)) return false;
  // A file written with carriage returns keeps them on the lines added.
  const bool crlf = !lines.empty() && !lines.front().empty() &&
                    lines.front().back() == '\r';
  for (const IniText& value : values) SetValue(&lines, section, value.name, value.text, crlf);
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return ReplaceFile(target, text, exists ? &info : nullptr);
}
