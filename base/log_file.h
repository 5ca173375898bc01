// The log of a program without a window (the Windows service): its log
// lines and alerts appended to a file, each with its local time. A writer
// thread writes them, so that no thread that logs waits for the disk; while
// the file cannot be opened or written, lines are lost and counted, and the
// count is written once it can be written again. At a size the file is
// rotated: path becomes path.1, path.1 becomes path.2, and the older path.2
// is dropped.
#pragma once

#include <cstdint>
#include <string>

#include "base/line_writer.h"
#include "platform/file_access.h"

// The size past which the log file is rotated before the next write.
constexpr uint64_t kLogFileRotateBytes = 1024 * 1024;

class LogFile {
 public:
  explicit LogFile(std::string path, uint64_t rotateAt = kLogFileRotateBytes);
  // The writer ends once what is held is written, then the file is closed.
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Starts the writer's thread; false when it cannot be started.
  bool Start();
  // Adds a log line; with wake the writer takes it at once, else with the
  // next wake (a thread that logs in batches wakes once a batch).
  void AddLine(const char* line, bool wake);
  // Adds an alert, as "caption: text", and wakes the writer.
  void AddAlert(const char* text, const char* caption);
  void Wake();
  // Hands the writer every line held and waits at most milliseconds for it
  // to write them.
  void Finish(uint32_t milliseconds);

  const std::string& path() const { return path_; }

 private:
  void Write(const std::string& lines);
  bool Open();
  void Rotate();

  const std::string path_;
  const uint64_t rotateAt_;
  // The open file, closed after the writer has ended.
  struct OpenFile {
    FileHandle handle = kInvalidFile;
    ~OpenFile() { FileClose(handle); }
  };

  // Only the writer's thread uses these.
  OpenFile file_;
  uint64_t size_ = 0;
  unsigned long lost_ = 0;  // lines that could not be written
  std::string lostWhy_;     // the system's text of why
  LineWriter writer_;       // last: it ends before the file is closed
};

// A line as the log file holds it: the local time, a blank and the text,
// each further line of the text indented under the first, ended by '\n'.
std::string StampedLogLine(int32_t seconds, const char* text);
