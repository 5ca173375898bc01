#include "shell/service_news.h"

#include <iterator>
#include <utility>

#include "base/event_log.h"

bool ServiceNews::Keep(const PipeMessage& message) {
  // Copied before the lock, so that the dialog never waits for a copy.
  PipeMessage copy = message;
  std::lock_guard<std::mutex> hold(lock_);
  const bool first = !waiting_;
  waiting_ = true;
  switch (copy.type) {
    case PipeType::kLogLine:
      lines_.push_back(std::move(copy.text));
      if (lines_.size() > static_cast<size_t>(kLogPaneLines)) lines_.pop_front();
      break;
    case PipeType::kLeaseList:
      kept_.listed = true;
      kept_.rows.swap(copy.rows);  // the older list goes with the copy
      break;
    default:
      kept_.others.push_back(std::move(copy));
      break;
  }
  return first;
}

ServiceNews::Taken ServiceNews::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  Taken taken;
  std::swap(taken, kept_);
  taken.lines.assign(std::make_move_iterator(lines_.begin()),
                     std::make_move_iterator(lines_.end()));
  lines_.clear();
  waiting_ = false;
  return taken;
}
