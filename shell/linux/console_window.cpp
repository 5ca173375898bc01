#include "shell/linux/console_window.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"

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

// The writer of one stream, a thread of its own, so that a stream that does
// not move holds up neither the service nor the other stream; the other
// threads only hand it lines.
class StreamWriter {
 public:
  StreamWriter(int fd, const char* droppedLine) : fd_(fd), droppedLine_(droppedLine) {}

  bool Start() {
    try {
      std::thread(&StreamWriter::Run, this).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Adds whole lines; with wake, the writer takes them at once.
  void Add(const std::string& text, bool wake) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Once a line is dropped, none is taken until the count has gone out
    // after the lines held before it. A stream that holds nothing takes a
    // text of any length (a long lease list).
    if (!held_.empty() &&
        (dropped_ > 0 || (writing_ && held_.size() + text.size() > kMostHeld))) {
      dropped_ += static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n'));
      woken_ = true;  // the count goes out as soon as the write returns
      return;
    }
    held_ += text;
    if (wake) WakeWriter();
  }

  void Wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!held_.empty()) WakeWriter();
  }

  // Hands the writer what is held and waits until it has written it, or
  // until the deadline.
  void Finish(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!held_.empty()) WakeWriter();
    changed_.wait_until(hold, deadline, [this] { return held_.empty() && !writing_; });
  }

 private:
  // Called with mutex_ held, as is Take.
  void WakeWriter() {
    woken_ = true;
    changed_.notify_all();
  }

  // What the writer writes next: the lines held, then the count of those
  // dropped after them.
  std::string Take() {
    std::string text;
    text.swap(held_);
    if (dropped_ > 0) {
      char line[128];
      std::snprintf(line, sizeof line, droppedLine_, dropped_);
      text += line;
      text += '\n';
      dropped_ = 0;
    }
    return text;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      changed_.wait(hold, [this] { return woken_; });
      woken_ = false;
      const std::string text = Take();
      writing_ = true;
      hold.unlock();
      WriteLines(fd_, text);
      hold.lock();
      writing_ = false;
      changed_.notify_all();  // a stop may wait for this
    }
  }

  const int fd_;
  const char* const droppedLine_;  // with %lu for the count
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
  unsigned long dropped_ = 0;  // lines dropped after those held
  bool woken_ = false;         // the writer is to take what is held
  bool writing_ = false;       // it is writing what it took
};

enum StreamIndex { kOut, kErr };

// Never destroyed: a writer may still be stuck in a write when the process
// ends.
StreamWriter& Writer(StreamIndex index) {
  static StreamWriter* const writers[] = {
      new StreamWriter(STDOUT_FILENO, "%lu log lines dropped: the output was blocked"),
      new StreamWriter(STDERR_FILENO, "Pelmora: %lu alert lines dropped: the output was blocked")};
  return *writers[index];
}

// A thread that flushes its lines (the service thread, after each batch)
// has them handed to the writer when it does; every other thread's line
// goes at once.
thread_local bool HoldsItsLines = false;

}  // namespace

bool StartConsoleOutput() { return Writer(kOut).Start() && Writer(kErr).Start(); }

void ConsoleWriteLine(const char* line) { Writer(kOut).Add(std::string(line) + '\n', true); }

void ConsoleFinishOutput(uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Writer(kOut).Finish(deadline);
  Writer(kErr).Finish(deadline);
}

void ConsoleWindow::LogLine(const char* line) {
  Writer(kOut).Add(std::string(line) + '\n', !HoldsItsLines);
}

void ConsoleWindow::FlushLog() {
  HoldsItsLines = true;
  Writer(kOut).Wake();
}

int ConsoleWindow::Alert(const char* text, const char* caption, unsigned /*style*/) {
  Writer(kErr).Add(std::string(caption) + ": " + text + '\n', true);
  return 1;  // the OK button
}

// A line on standard error does not wait for anyone to read it.
void ConsoleWindow::AlertLater(const char* text, const char* caption, unsigned style) {
  Alert(text, caption, style);
}
