// Threads: the calling thread's id, and a lock with a condition to wait on.
#pragma once

#include <cstdint>
#include <memory>

// The calling thread's id, as the system numbers it.
uint32_t CurrentThreadId();

// A lock and a condition to wait on, for a queue between two threads. On
// Windows these are the system's slim lock and condition variable, which
// under Wine wait and wake without a round trip to Wine's server (the C++
// library's condition variable costs two for every wake).
class ThreadCondition {
 public:
  ThreadCondition();
  ~ThreadCondition();
  ThreadCondition(const ThreadCondition&) = delete;
  ThreadCondition& operator=(const ThreadCondition&) = delete;

  void Lock();
  void Unlock();
  // Called with the lock held: releases it while waiting to be woken, and
  // holds it again on return (which may also come without a wake).
  void Wait();
  void WakeAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
