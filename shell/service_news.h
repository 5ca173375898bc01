// What the service sent the dialog that shows it, kept between the pipe's
// reader thread and the dialog's thread: the dialog takes it all at once,
// and what it would never see is not kept. The log lines are no more than
// the log pane holds, since the pane would drop the older ones unseen; a
// lease list stands for every list before it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "operator_pipe/pipe_framing.h"

class ServiceNews {
 public:
  struct Taken {
    std::vector<std::string> lines;  // the newest kLogPaneLines at most
    bool listed = false;             // rows holds the newest lease list
    std::vector<PipeLeaseRow> rows;
    std::vector<PipeMessage> others;  // alerts, news of a change, ...
  };

  // On the reader thread; true when nothing waited before it, so that
  // the dialog is told once for all that comes until its take.
  bool Keep(const PipeMessage& message);
  // On the dialog's thread: all that came since the last take, oldest first.
  Taken Take();

 private:
  std::mutex lock_;
  bool waiting_ = false;
  std::deque<std::string> lines_;
  Taken kept_;  // all but the lines
};
