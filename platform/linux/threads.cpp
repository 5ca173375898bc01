// Linux side of the seam: the thread's id, and the thread condition as the
// C++ library's mutex and condition variable, for the service's reply queue.
#include "platform/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

// Log lines of every request name the thread; the kernel is asked once a
// thread, not once a line.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

struct ThreadCondition::State {
  std::mutex mutex;
  std::condition_variable condition;
};

ThreadCondition::ThreadCondition() : state_(new State) {}
ThreadCondition::~ThreadCondition() = default;

void ThreadCondition::Lock() { state_->mutex.lock(); }
void ThreadCondition::Unlock() { state_->mutex.unlock(); }

void ThreadCondition::Wait() {
  std::unique_lock<std::mutex> hold(state_->mutex, std::adopt_lock);
  state_->condition.wait(hold);
  hold.release();  // the caller goes on holding it
}

void ThreadCondition::WakeAll() { state_->condition.notify_all(); }
