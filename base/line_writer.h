// A thread that writes lines for others: the threads that log hand it whole
// lines and never wait for the place the lines go (a pipe nobody reads, a
// slow or missing disk). What it cannot hold while its write is stuck is
// dropped, and a line counts the dropped lines once the write returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LineWriter {
 public:
  // write is called on the writer's thread alone, with whole lines, each
  // ended by '\n'; it may take as long as the place they go takes.
  // droppedLine makes the line (without its end) that counts the lines
  // dropped. Past mostHeld bytes held while write is busy, lines are
  // dropped. After each write the writer rests restMs before it takes
  // more, unless a Finish or the end hurries it, so that a thread that
  // logs in many small batches wakes it and has it write at most once a
  // rest (where each wake and write is a round trip to Wine's server).
  using Write = std::function<void(const std::string& lines)>;
  using DroppedLine = std::function<std::string(unsigned long count)>;
  LineWriter(Write write, DroppedLine droppedLine, size_t mostHeld, uint32_t restMs = 0);
  // Writes what is held and ends the thread; write must be able to return.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Starts the writer's thread; false when it cannot be started.
  bool Start();
  // Adds whole lines; with wake, the writer takes them at once, else at
  // the next wake.
  void Add(const std::string& text, bool wake);
  // The writer takes what is held.
  void Wake();
  // Hands the writer what is held and waits until it has written it, or
  // until the deadline.
  void Finish(std::chrono::steady_clock::time_point deadline);

 private:
  void WakeWriter();
  std::string Take();
  void Run();

  const Write write_;
  const DroppedLine droppedLine_;
  const size_t mostHeld_;
  const uint32_t restMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
  unsigned long dropped_ = 0;  // lines dropped after those held
  bool woken_ = false;         // the writer is to take what is held
  bool idle_ = false;          // it waits for a wake (not resting)
  bool writing_ = false;       // it is writing what it took
  int finishing_ = 0;          // Finish calls that wait for it
  bool ending_ = false;        // the owner is destroying it
  std::thread thread_;
};
