// A stand-in for the operator's window in unit tests: it records what the
// service asks of it.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/operator_window.h"

// How often the service flushed its log lines (they are recorded at once).
extern std::atomic<int> RecordedLogFlushes;

struct RecordedAlert {
  std::string text;
  std::string caption;
  unsigned style;
};

struct RecordingWindow : OperatorWindow {
  std::vector<std::string> lines;
  std::vector<RecordedAlert> alerts;
  std::map<int, std::string> fields;
  int closeRequests = 0;
  int leaseListRefreshes = 0;

  void LogLine(const char* line) override;
  void FlushLog() override;
  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
  void PostClose() override;
  void RefreshLeaseList() override;
  void WaitServingMessages(uint32_t milliseconds) override;
  void SetFieldText(int control, const char* text) override;
  void GetFieldText(int control, char* out, uint32_t size) override;
};
