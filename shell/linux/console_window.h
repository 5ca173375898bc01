// The Linux console host's operator window: log lines go to standard
// output and alerts to standard error; a close request is dropped, as the
// host acts on its start's result. It has no settings form and shows the
// lease list on request only.
#pragma once

#include <cstdint>

#include "core/operator_window.h"

class ConsoleWindow : public NullOperatorWindow {
 public:
  void LogLine(const char* line) override;
  void FlushLog() override;
  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
};

// Starts the threads that write standard output and standard error, one
// each, so that an output that nobody reads (a stuck journal, a paused
// pager) blocks its own thread alone: the service, a stop and the other
// stream go on. While a stream is blocked, what it cannot hold is dropped,
// and a line counts the dropped lines once it moves again. False when a
// thread cannot be started.
bool StartConsoleOutput();
// Writes a line (or several, joined by line ends) to standard output, whole
// among the lines of other threads. When nothing reads the output any more
// (a pipe whose reader has gone), the text is lost and the host goes on.
void ConsoleWriteLine(const char* line);
// Hands every line held to the writer and waits, at most milliseconds, for
// it to write them, for a stop that must not wait for a blocked output.
void ConsoleFinishOutput(uint32_t milliseconds);
