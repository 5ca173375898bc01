// A stand-in for the operator's window in unit tests: it records what the
// service asks of it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/operator_window.h"

// How often the service flushed its log lines (they are recorded at once).
extern std::atomic<int> RecordedLogFlushes;

struct RecordedAlert {
  std::string text;
  std::string caption;
  unsigned style;
};

// A mutex that a window's copy does not copy: each window keeps its own,
// and tests may still assign a fresh window over an old one.
struct OwnMutex {
  OwnMutex() = default;
  OwnMutex(const OwnMutex&) {}
  OwnMutex& operator=(const OwnMutex&) { return *this; }
  std::mutex mutex;
};

struct RecordingWindow : OperatorWindow {
  std::vector<std::string> lines;
  std::vector<RecordedAlert> alerts;
  SettingsForm form;     // as a start showed it, and as a Save reads it
  int formsShown = 0;
  int closeRequests = 0;
  int leaseListRefreshes = 0;
  mutable OwnMutex linesMutex;  // several threads log at once

  // Whether a line that starts so was logged; safe while other threads
  // log (lines itself is for reading once they have ended).
  bool LoggedLineStarting(const std::string& start) const;

  void LogLine(const char* line) override;
  void FlushLog() override;
  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
  void PostClose() override;
  void RefreshLeaseList() override;
  void WaitServingMessages(uint32_t milliseconds) override;
  void ShowSettingsForm(const SettingsForm& shown) override;
};
