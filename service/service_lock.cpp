/*
 * One process-wide, non-recursive mutex behind free functions; the window's thread polls it,
 * serving messages between tries.
 */
#include "service/service_lock.h"

#include <mutex>

namespace {
std::mutex ServiceMutex;
}

void LockService() { ServiceMutex.lock(); }

void LockServiceFromWindow(WindowThread& window) {
  while (!ServiceMutex.try_lock()) window.WaitServingMessages(5);
}

void UnlockService() { ServiceMutex.unlock(); }

bool TryLockService() { return ServiceMutex.try_lock(); }
