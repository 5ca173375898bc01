#include "base/log_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/append_file.h"
#include "platform/clock.h"

namespace {

// What the log file holds while its writer waits for the disk, before it
// drops lines: a few seconds of a busy service's lines.
constexpr size_t kMostHeld = 256 * 1024;
// How long the writer rests after a write: a busy service's lines go to
// the disk in a write or so a rest, not a write a batch of requests.
constexpr uint32_t kWriteRestMs = 50;

unsigned long CountLines(const std::string& text) {
  return static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::string StampedLogLine(int32_t seconds, const char* text) {
  struct tm local = {};
  char stamp[32] = "0000-00-00 00:00:00";
  if (LocalTimeOf(seconds, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + ' ';
  // An alert's text may end with a line end of its own.
  std::string body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  for (char c : body) {
    if (c == '\r') continue;
    line += c;
    if (c == '\n') line.append(std::string(stamp).size() + 1, ' ');
  }
  return line + '\n';
}

LogFile::LogFile(std::string path, uint64_t rotateAt)
    : path_(std::move(path)),
      rotateAt_(rotateAt),
      writer_([this](const std::string& lines) { Write(lines); },
              [](unsigned long count) {
                char text[96];
                std::snprintf(text, sizeof text, "%lu log lines dropped: the log file was blocked",
                              count);
                std::string line = StampedLogLine(CalendarSeconds(), text);
                line.pop_back();  // the writer ends it
                return line;
              },
              kMostHeld, kWriteRestMs) {}

bool LogFile::Start() { return writer_.Start(); }

void LogFile::AddLine(const char* line, bool wake) {
  writer_.Add(StampedLogLine(CalendarSeconds(), line), wake);
}

void LogFile::AddAlert(const char* text, const char* caption) {
  writer_.Add(StampedLogLine(CalendarSeconds(), (std::string(caption) + ": " + text).c_str()),
              true);
}

void LogFile::Wake() { writer_.Wake(); }

void LogFile::Finish(uint32_t milliseconds) {
  writer_.Finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool LogFile::Open() {
  if (file_.handle != kInvalidFile) return true;
  std::string error;
  if (AppendFileOpen(path_.c_str(), &file_.handle, &size_, &error)) return true;
  file_.handle = kInvalidFile;
  lostWhy_ = error;
  return false;
}

// Moves the full file aside; should the rename be refused (a reader that
// holds the file without sharing its deletion), it goes on growing and the
// next write tries again.
void LogFile::Rotate() {
  FileClose(file_.handle);
  file_.handle = kInvalidFile;
  const std::string first = path_ + ".1";
  FileRenameOver(first.c_str(), (path_ + ".2").c_str());
  FileRenameOver(path_.c_str(), first.c_str());
}

void LogFile::Write(const std::string& lines) {
  if (Open() && size_ > 0 && size_ + lines.size() > rotateAt_) Rotate();
  if (!Open()) {
    lost_ += CountLines(lines);
    return;
  }
  std::string text;
  if (lost_ > 0) {
    char count[64];
    std::snprintf(count, sizeof count, "%lu log lines lost: ", lost_);
    text = StampedLogLine(CalendarSeconds(),
                          (count + path_ + " could not be written: " + lostWhy_).c_str());
  }
  text += lines;
  std::string error;
  if (AppendFileWrite(file_.handle, text.data(), text.size(), &error)) {
    size_ += text.size();
    lost_ = 0;
    return;
  }
  // Opened again for the next lines: the disk may have room by then.
  lost_ += CountLines(lines);
  lostWhy_ = error;
  FileClose(file_.handle);
  file_.handle = kInvalidFile;
}
