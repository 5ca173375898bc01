// The one lock that keeps the handling of a request, a save of the settings
// and a rebuild of the lease list apart. It stays the process's, not each
// core's: the state it guards is each core's own, so sharing it costs two
// cores in one process nothing but turns (a request of one may wait while
// one of the other probes), and a process runs one core but in tests.
#pragma once

#include "base/window_thread.h"

// The service thread takes it around each request.
void LockService();
// The window's thread takes it around a save or a rebuild; while it waits it
// goes on serving the messages the service thread sends it (log lines), so
// the two threads never wait for each other.
void LockServiceFromWindow(WindowThread& window);
void UnlockService();
// Takes the lock only when it is free at once; true when taken.
bool TryLockService();

// Holds the lock for a scope.
class ServiceLockHold {
 public:
  // On a service thread.
  ServiceLockHold() { LockService(); }
  // On the window's thread, which goes on serving window's messages.
  explicit ServiceLockHold(WindowThread& window) { LockServiceFromWindow(window); }
  ~ServiceLockHold() { UnlockService(); }
  ServiceLockHold(const ServiceLockHold&) = delete;
  ServiceLockHold& operator=(const ServiceLockHold&) = delete;
};
