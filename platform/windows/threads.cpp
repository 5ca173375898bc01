// Windows side of the seam: the thread's id, and the thread condition as a
// slim lock and a condition variable, for the service's reply queue.
#include "platform/threads.h"

#include <windows.h>

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

struct ThreadCondition::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

ThreadCondition::ThreadCondition() : state_(new State) {}
ThreadCondition::~ThreadCondition() = default;

void ThreadCondition::Lock() { AcquireSRWLockExclusive(&state_->lock); }
void ThreadCondition::Unlock() { ReleaseSRWLockExclusive(&state_->lock); }

void ThreadCondition::Wait() {
  SleepConditionVariableSRW(&state_->condition, &state_->lock, INFINITE, 0);
}

void ThreadCondition::WakeAll() { WakeAllConditionVariable(&state_->condition); }
