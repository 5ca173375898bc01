// The thread condition of the seam as the C++ library's mutex and condition
// variable, for the service's reply queue.
#include <condition_variable>
#include <mutex>

#include "platform/threads.h"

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
