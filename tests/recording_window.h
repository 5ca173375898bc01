// A stand-in for the operator's window in unit tests: it records what the
// service asks of it. A WindowHandle in these tests points to one of these.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "config/form_fields.h"

// How often the service flushed its log lines (they are recorded at once).
extern std::atomic<int> RecordedLogFlushes;

struct RecordedAlert {
  std::string text;
  std::string caption;
  unsigned style;
};

struct RecordingWindow {
  std::vector<std::string> lines;
  std::vector<RecordedAlert> alerts;
  std::map<int, std::string> fields;
  int closeRequests = 0;
  int leaseListRefreshes = 0;

  WindowHandle handle() { return this; }
};
