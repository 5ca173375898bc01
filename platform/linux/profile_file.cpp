#include "platform/linux/profile_file.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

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

// The name and text of a "name=text" line, or false when it has no '='.
bool ValueLine(const std::string& line, std::string* name, std::string* text) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *name = Trim(line.substr(0, equals));
  *text = Trim(line.substr(equals + 1));
  return true;
}

std::vector<std::string> ReadLines(const char* path, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool WriteLines(const char* path, const std::vector<std::string>& lines) {
  const std::string temporary = std::string(path) + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  struct stat info;
  if (stat(path, &info) == 0) chmod(temporary.c_str(), info.st_mode & 07777);
  if (std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A file's identity and version: a write replaces the file whole, which
// changes its inode, and an edit in place changes its time or size.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {0, 0};
  off_t size = -1;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size;
  }
};

FileStamp StampOf(const char* path) {
  FileStamp stamp;
  struct stat info;
  if (stat(path, &info) == 0) {
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.modified = info.st_mtim;
    stamp.size = info.st_size;
  }
  return stamp;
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
    } else if (current != nullptr && ValueLine(line, &key, &text)) {
      if (current->texts.emplace(Lower(key), text).second) current->names.push_back(key);
    }
  }
  return file;
}

// The files read so far. Every request may look up a fixed address, so a
// file is read again only when its stamp has changed.
struct CachedFile {
  FileStamp stamp;
  std::shared_ptr<const ParsedFile> parsed;
  bool settled = false;  // older than the clock's step when it was read
};

// File times move in coarse steps, so a file changed again within the same
// step keeps its time; such a file is read anew until it has settled.
bool Settled(const FileStamp& stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - stamp.modified.tv_sec > 1;
}
std::mutex CacheMutex;
std::map<std::string, CachedFile> Cache;

std::shared_ptr<const ParsedFile> CachedParse(const char* path) {
  const FileStamp stamp = StampOf(path);
  std::lock_guard<std::mutex> hold(CacheMutex);
  CachedFile& file = Cache[path];
  if (!file.parsed || !file.settled || !(file.stamp == stamp)) {
    bool exists;
    file.parsed = std::make_shared<const ParsedFile>(Parse(ReadLines(path, &exists)));
    file.stamp = stamp;
    file.settled = Settled(stamp);
  }
  return file.parsed;
}

const ParsedSection* FindSection(const ParsedFile& file, const char* section) {
  const auto found = file.find(Lower(section));
  return found != file.end() ? &found->second : nullptr;
}

}  // namespace

bool ProfileFind(const char* path, const char* section, const char* name,
                 std::string* value) {
  const auto file = CachedParse(path);
  const ParsedSection* found = FindSection(*file, section);
  if (found == nullptr) return false;
  const auto text = found->texts.find(Lower(name));
  if (text == found->texts.end()) return false;
  *value = text->second;
  return true;
}

std::vector<std::string> ProfileNames(const char* path, const char* section) {
  const auto file = CachedParse(path);
  const ParsedSection* found = FindSection(*file, section);
  return found != nullptr ? found->names : std::vector<std::string>();
}

bool ProfileWrite(const char* path, const char* section, const char* name,
                  const char* value) {
  bool exists;
  std::vector<std::string> lines = ReadLines(path, &exists);
  // A file written with carriage returns keeps them on the lines added.
  const bool crlf = !lines.empty() && !lines.front().empty() &&
                    lines.front().back() == '\r';
  const std::string entry = std::string(name) + "=" + value + (crlf ? "\r" : "");

  bool found = false;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string header, key, text;
    if (SectionHeader(lines[i], &header)) {
      if (found) break;
      if (SameName(header, section)) {
        found = true;
        insertAt = i + 1;
      }
    } else if (found && ValueLine(lines[i], &key, &text)) {
      if (SameName(key, name)) {
        lines[i] = key + "=" + value + (crlf ? "\r" : "");
        return WriteLines(path, lines);
      }
      insertAt = i + 1;
    }
  }
  if (!found) {
    lines.push_back("[" + std::string(section) + "]" + (crlf ? "\r" : ""));
    lines.push_back(entry);
  } else {
    lines.insert(lines.begin() + static_cast<long>(insertAt), entry);
  }
  return WriteLines(path, lines);
}
