#include "platform/windows/service_host.h"

#include <windows.h>

#include <mutex>

#include "platform/error_text.h"

namespace {

// The control manager calls the service main without a context: the one
// service of this process is kept here.
struct Hosted : ServiceStatus {
  const char* name = nullptr;
  ServiceBody* body = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  // Reports can come from the body's thread and from the control handler at once; the lock sends
  // them in the order of their check points.
  std::mutex mutex;
  DWORD checkPoint = 0;

  void Report(ServiceRunState state, uint32_t exitCode, uint32_t waitHintMs) override {
    static const DWORD states[] = {SERVICE_START_PENDING, SERVICE_RUNNING,
                                   SERVICE_STOP_PENDING, SERVICE_STOPPED};
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = states[static_cast<int>(state)];
    status.dwControlsAccepted =
        state == ServiceRunState::kRunning ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = waitHintMs;
    std::lock_guard<std::mutex> hold(mutex);
    // A pending state counts its reports; the others report none.
    const bool pending = state == ServiceRunState::kStartPending || state == ServiceRunState::kStopPending;
    // The count is not reset: two start reports give 1 and 2, running gives 0, and the next stop
    // report gives 3.
    status.dwCheckPoint = pending ? ++checkPoint : 0;
    SetServiceStatus(handle, &status);
  }
};

Hosted TheService;

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      TheService.body->StopRequested(TheService);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, char**) {
  TheService.handle =
      RegisterServiceCtrlHandlerExA(TheService.name, ControlHandler, nullptr);
  if (TheService.handle == nullptr) return;
  TheService.body->Main(TheService);
}

}  // namespace

bool RunService(const char* name, ServiceBody& body, std::string* error) {
  TheService.name = name;
  TheService.body = &body;
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), ServiceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped; fails when the process was not started by the control
  // manager, as from a console.
  if (StartServiceCtrlDispatcherA(table)) return true;
  *error = LastErrorText();
  return false;
}
