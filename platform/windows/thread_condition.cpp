// The thread condition of the seam as a slim lock and a condition variable,
// for the service's reply queue.
#include <windows.h>

#include "platform/threads.h"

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
