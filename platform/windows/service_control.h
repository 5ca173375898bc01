// Installing and removing a service of the Windows service control manager.
// Windows only (platform/windows/service_control.cpp); the result type is
// built everywhere, for the portable lines that tell the operator how it
// went (shell/program_command.h).
#pragma once

#include <cstdint>
#include <string>

enum class ServiceControlResult {
  kDone,
  kDenied,      // the caller is not an administrator
  kExists,      // a service of that name is installed already
  kMissing,     // no service of that name is installed
  kNotStopped,  // removed, but it did not stop in time: it goes once it stops
  kFailed,      // any other refusal; error holds the system's text
};

// Installs the service name: started automatically with the system, as the
// local system account, running command (the program's quoted path and its
// arguments).
ServiceControlResult InstallService(const char* name, const char* displayName,
                                    const std::string& command, std::string* error);

// Stops the service name when it runs, waiting up to stopWaitMs for it to
// stop, and deletes it. *wasRunning tells whether it had to be stopped.
ServiceControlResult RemoveService(const char* name, uint32_t stopWaitMs, bool* wasRunning,
                                   std::string* error);

// Whether the service name is running or on its way to it (start pending):
// false when it is stopped, not installed, or its state cannot be read.
// *process, when asked for, is the id of its process as the control
// manager reports it, in any state: 0 when it has none.
bool ServiceRunsOrStarts(const char* name, uint32_t* process = nullptr);
