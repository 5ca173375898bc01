#include "shell/linux/console_window.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/line_writer.h"
#include "shell/linux/local_time.h"

namespace {

// What a stream holds while its writer is stuck in a write, before it drops
// lines: as much again as a pipe holds, so that a reader's short stall
// costs nothing.
constexpr size_t kMostHeld = 64 * 1024;

// Writes the bytes whole, however the system splits them: a partial write
// goes on where it stopped. False when the stream is gone (the reader of a
// pipe, SIGPIPE ignored): the rest is lost.
bool WriteWhole(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written >= 0) {
      bytes += written;
      length -= static_cast<size_t>(written);
    } else if (errno == EAGAIN) {
      // Another process that shares the open file has made it non-blocking.
      pollfd ready = {fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes whole lines in pieces that end at a line end and are at most
// PIPE_BUF bytes where the lines allow: a pipe takes such a piece at once,
// so that when both streams are one pipe their lines do not run into each
// other.
void WriteLines(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.rfind('\n', at + PIPE_BUF - 1);
    if (end == std::string::npos || end < at)
      end = std::min(text.find('\n', at), text.size() - 1);  // a longer line goes whole
    if (!WriteWhole(fd, text.data() + at, end + 1 - at)) return;
    at = end + 1;
  }
}

enum StreamIndex { kOut, kErr };

// Whether the stream is the journal's (JOURNAL_STREAM names its device and
// inode), which stamps each line with its time itself. An inherited
// JOURNAL_STREAM that names another file (a shell started by a unit) does
// not count.
bool IsJournalStream(int fd) {
  const char* named = getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat status;
  return named != nullptr && std::sscanf(named, "%llu:%llu", &device, &inode) == 2 &&
         fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// The lines with the local time in front of each, unless the stream is the
// journal's. Taken when a line is made, not when it is written.
std::string Stamped(StreamIndex index, const std::string& lines) {
  static const bool journal[] = {IsJournalStream(STDOUT_FILENO),
                                 IsJournalStream(STDERR_FILENO)};
  if (journal[index]) return lines;
  const std::string stamp = LocalDateTime(time(nullptr)) + " ";
  std::string stamped;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
    stamped += stamp + lines.substr(at, end - at);
    at = end;
  }
  return stamped;
}

// The line that counts what a blocked stream dropped, from a format with
// %lu for the count.
LineWriter::DroppedLine DroppedLineOf(StreamIndex index, const char* format) {
  return [index, format](unsigned long count) {
    char line[128];
    std::snprintf(line, sizeof line, format, count);
    return Stamped(index, line);
  };
}

// The writer of one stream, a thread of its own, so that a stream that does
// not move holds up neither the service nor the other stream. Never
// destroyed: a writer may still be stuck in a write when the process ends.
LineWriter& Writer(StreamIndex index) {
  static LineWriter* const writers[] = {
      new LineWriter([](const std::string& text) { WriteLines(STDOUT_FILENO, text); },
                     DroppedLineOf(kOut, "%lu log lines dropped: the output was blocked"),
                     kMostHeld),
      new LineWriter(
          [](const std::string& text) { WriteLines(STDERR_FILENO, text); },
          DroppedLineOf(kErr, "Pelmora: %lu alert lines dropped: the output was blocked"),
          kMostHeld)};
  return *writers[index];
}

// A thread that flushes its lines (the service thread, after each batch)
// has them handed to the writer when it does; every other thread's line
// goes at once.
thread_local bool HoldsItsLines = false;

}  // namespace

bool StartConsoleOutput() { return Writer(kOut).Start() && Writer(kErr).Start(); }

void ConsoleWriteLine(const char* line) {
  Writer(kOut).Add(Stamped(kOut, std::string(line) + '\n'), true);
}

void ConsoleFinishOutput(uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Writer(kOut).Finish(deadline);
  Writer(kErr).Finish(deadline);
}

void ConsoleWindow::LogLine(const char* line) {
  Writer(kOut).Add(Stamped(kOut, std::string(line) + '\n'), !HoldsItsLines);
}

void ConsoleWindow::FlushLog() {
  HoldsItsLines = true;
  Writer(kOut).Wake();
}

int ConsoleWindow::Alert(const char* text, const char* caption, unsigned /*style*/) {
  Writer(kErr).Add(Stamped(kErr, std::string(caption) + ": " + text + '\n'), true);
  return 1;  // the OK button
}

// A line on standard error does not wait for anyone to read it.
void ConsoleWindow::AlertLater(const char* text, const char* caption, unsigned style) {
  Alert(text, caption, style);
}
