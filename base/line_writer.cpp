#include "base/line_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

LineWriter::LineWriter(Write write, DroppedLine droppedLine, size_t mostHeld, uint32_t restMs)
    : write_(std::move(write)),
      droppedLine_(std::move(droppedLine)),
      mostHeld_(mostHeld),
      restMs_(restMs) {}

LineWriter::~LineWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
    woken_ = true;
    changed_.notify_all();  // also out of a rest
  }
  thread_.join();
}

bool LineWriter::Start() {
  try {
    thread_ = std::thread(&LineWriter::Run, this);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void LineWriter::Add(const std::string& text, bool wake) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Once a line is dropped, none is taken until the count has gone out
  // after the lines held before it. A writer that holds nothing takes a
  // text of any length (a long lease list).
  if (!held_.empty() &&
      (dropped_ > 0 || (writing_ && held_.size() + text.size() > mostHeld_))) {
    dropped_ += static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n'));
    woken_ = true;  // the count goes out as soon as the write returns
    return;
  }
  held_ += text;
  if (wake) WakeWriter();
}

void LineWriter::Wake() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!held_.empty()) WakeWriter();
}

void LineWriter::Finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!held_.empty()) woken_ = true;
  ++finishing_;
  changed_.notify_all();  // also out of a rest
  changed_.wait_until(hold, deadline, [this] { return held_.empty() && !writing_; });
  --finishing_;
}

// Called with mutex_ held, as is Take. A resting writer takes what is held
// when its rest ends: only an idle one is woken.
void LineWriter::WakeWriter() {
  woken_ = true;
  if (idle_) changed_.notify_all();
}

// What the writer writes next: the lines held, then the count of those
// dropped after them.
std::string LineWriter::Take() {
  std::string text;
  text.swap(held_);
  if (dropped_ > 0) {
    text += droppedLine_(dropped_);
    text += '\n';
    dropped_ = 0;
  }
  return text;
}

void LineWriter::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    idle_ = true;
    changed_.wait(hold, [this] { return woken_ || ending_; });
    idle_ = false;
    woken_ = false;
    const std::string text = Take();
    if (!text.empty()) {
      writing_ = true;
      hold.unlock();
      write_(text);
      hold.lock();
      writing_ = false;
    }
    if (finishing_ > 0) changed_.notify_all();  // a Finish waits for this
    if (ending_ && held_.empty()) return;
    if (!text.empty() && restMs_ > 0)
      changed_.wait_for(hold, std::chrono::milliseconds(restMs_),
                        [this] { return ending_ || finishing_ > 0; });
  }
}
