// The thread of a front end's window, as a thread that waits for the
// service sees it: it must go on serving what other threads send it while
// it waits, so that the service thread, which may send to it, never stops
// the window or itself.
#pragma once

#include <cstdint>

class WindowThread {
 public:
  virtual ~WindowThread() = default;

  // Waits up to milliseconds while it goes on serving what other threads
  // send the window.
  virtual void WaitServingMessages(uint32_t milliseconds) = 0;
};

// A thread that has nothing to serve: it only waits.
class NullWindowThread : public WindowThread {
 public:
  void WaitServingMessages(uint32_t milliseconds) override;
};
