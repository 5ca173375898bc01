// The process as a service of the Windows service control manager: its
// dispatcher, its control handler and its status reports. RunService is
// Windows only (platform/windows/service_host.cpp); the types are built
// everywhere, for the portable account of what is reported when
// (shell/service_lifecycle.h).
#pragma once

#include <cstdint>
#include <string>

// The states the service reports.
enum class ServiceRunState { kStartPending, kRunning, kStopPending, kStopped };

// Where the service's states go: SetServiceStatus on Windows. While
// running, the service takes the stop and shutdown controls; in the other
// states it takes none.
class ServiceStatus {
 public:
  virtual ~ServiceStatus() = default;
  // exitCode: 0, or the service's own code for why it stopped; waitHint:
  // how long the pending state may last before the next report.
  virtual void Report(ServiceRunState state, uint32_t exitCode, uint32_t waitHintMs) = 0;
};

// What the service does: Main on the thread the control manager gives it,
// returning once the service has stopped; StopRequested on the control
// handler's thread, for a stop or a system shutdown, and it must return at
// once.
class ServiceBody {
 public:
  virtual ~ServiceBody() = default;
  virtual void Main(ServiceStatus& status) = 0;
  virtual void StopRequested(ServiceStatus& status) = 0;
};

// Runs the calling process as the service name, on the calling thread,
// until the service has stopped. False, with the system's text in error,
// when the process was not started by the service control manager.
bool RunService(const char* name, ServiceBody& body, std::string* error);
