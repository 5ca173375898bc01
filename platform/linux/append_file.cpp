/*
 * Keeps a log file by plain system calls: each function returns false on failure, and the open and
 * the write also pass on errno's text.
 */
#include "platform/append_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_text.h"

bool AppendFileOpen(const char* path, FileHandle* file, uint64_t* size, std::string* error) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  struct stat facts;
  if (fd < 0 || fstat(fd, &facts) != 0) {
    *error = LastErrorText();
    // The text was taken first, as close may change errno.
    if (fd >= 0) close(fd);
    return false;
  }
  *file = fd;
  *size = S_ISREG(facts.st_mode) ? static_cast<uint64_t>(facts.st_size) : 0;
  return true;
}

bool AppendFileWrite(FileHandle file, const char* data, size_t size, std::string* error) {
  while (size > 0) {
    // write may take only a part: of 100 bytes, 60 taken leave 40 for the next turn.
    const ssize_t written = write(static_cast<int>(file), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? LastErrorText() : "nothing was written";
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool FileRenameOver(const char* from, const char* to) { return rename(from, to) == 0; }
