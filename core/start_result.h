// How a start of the DHCP service went: the step that failed first, the
// alert it showed and the system's reason, for each front end to act on
// (the service reports its exit code, the console host exits, the dialog
// has its close request already).
#pragma once

#include <string>

enum class StartStep {
  kNone,           // every step went through
  kSockets,        // the system's sockets cannot be started (Windows)
  kSettingsStore,  // a store of the settings is there but cannot be read
  kSettingsValue,  // a value of the settings cannot be read
  kLeaseTable,     // no room for the lease table
  kLeaseFile,      // another program holds the lease file
  kBootpSocket,    // the BOOTP socket cannot be had
  kBootServerSocket,  // the proxy mode's PXE boot server (port 4011) cannot be had
  kProbeRight,     // no right to send the probes' ICMP echoes
  kServiceThread,  // the service thread cannot be started
};

struct StartResult {
  StartStep failed = StartStep::kNone;
  // The alert that came last before the step's close request (empty when
  // none did).
  std::string alert;
  // The system's reason, where the step holds one apart from its alert
  // (a store that cannot be read, the lease file); else empty.
  std::string error;

  bool ok() const { return failed == StartStep::kNone; }
};
