#include "service/service_lock.h"

#include <mutex>

#include "base/operator_window.h"

namespace {
std::mutex ServiceMutex;
}

void LockService() { ServiceMutex.lock(); }

void LockServiceFromWindow() {
  while (!ServiceMutex.try_lock()) WindowWaitServingMessages(5);
}

void UnlockService() { ServiceMutex.unlock(); }

bool TryLockService() { return ServiceMutex.try_lock(); }
