// Where the service's log lines go: each front end has one (the dialog's
// log pane, the service's log file, the console's standard output), and
// the parts below the core are given one and know nothing else of it.
#pragma once

#include <cstdint>

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Lines above this level are dropped before they are formatted. It is the
  // sink's, so that each core logs at its own front end's threshold; a
  // front end that wants another sets it before anything is logged.
  uint32_t LogThreshold = 10;

  // Shows one log line.
  virtual void LogLine(const char* line) = 0;
  // Shows the log lines the calling thread logged since its last flush,
  // where a front end holds them to write several at once. The service
  // thread flushes before it waits for the next batch of requests (and at
  // least every few milliseconds while they keep coming), and before a
  // probe waits.
  virtual void FlushLog() = 0;
};

// A sink that drops every line.
class NullLogSink : public LogSink {
 public:
  void LogLine(const char*) override {}
  void FlushLog() override {}
};
