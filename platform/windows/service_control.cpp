#include "platform/windows/service_control.h"

#include <windows.h>

#include "platform/clock.h"
#include "platform/error_text.h"

namespace {

// A handle of the service control manager's, closed when it goes.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // A copy would close the same handle twice.
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

ServiceControlResult Refused(DWORD code, std::string* error) {
  if (code == ERROR_ACCESS_DENIED) return ServiceControlResult::kDenied;
  if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME)
    return ServiceControlResult::kExists;
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceControlResult::kMissing;
  // LastErrorText reads the thread's last error, so the code is put back first; error is filled
  // for kFailed alone.
  SetLastError(code);
  *error = LastErrorText();
  return ServiceControlResult::kFailed;
}

// Waits until the service reports that it stopped; false when it has not
// within milliseconds.
bool WaitStopped(SC_HANDLE service, uint32_t milliseconds) {
  const uint32_t began = TickCount();
  for (;;) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return false;
    // The state is tested before the time, so a wait of 0 ms still sees a service that has
    // stopped.
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (TickCount() - began >= milliseconds) return false;
    SleepMs(100);
  }
}

}  // namespace

ServiceControlResult InstallService(const char* name, const char* displayName,
                                    const std::string& command, std::string* error) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) return Refused(GetLastError(), error);
  // No account given: the local system account.
  ServiceHandle service(CreateServiceA(manager.get(), name, displayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  if (service.get() == nullptr) return Refused(GetLastError(), error);
  return ServiceControlResult::kDone;
}

ServiceControlResult RemoveService(const char* name, uint32_t stopWaitMs, bool* wasRunning,
                                   std::string* error) {
  *wasRunning = false;
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Refused(GetLastError(), error);
  ServiceHandle service(
      OpenServiceA(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.get() == nullptr) return Refused(GetLastError(), error);
  SERVICE_STATUS status = {};
  bool stopped = true;
  if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
    *wasRunning = true;
    // The state that WaitStopped sees decides, not the answer to this request, which may be
    // refused when the service is already stopping.
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    stopped = WaitStopped(service.get(), stopWaitMs);
  }
  // Deleting a service that still runs only marks it: the entry goes once it has stopped and its
  // handles are closed, which kNotStopped tells the caller.
  if (!DeleteService(service.get())) {
    const DWORD code = GetLastError();
    // Deleted already, by another remover: it goes once its handles close.
    if (code != ERROR_SERVICE_MARKED_FOR_DELETE) return Refused(code, error);
    return ServiceControlResult::kMissing;
  }
  return stopped ? ServiceControlResult::kDone : ServiceControlResult::kNotStopped;
}

bool ServiceRunsOrStarts(const char* name, uint32_t* process) {
  if (process != nullptr) *process = 0;
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return false;
  ServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status = {};
  DWORD size = 0;
  if (service.get() == nullptr ||
      !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<BYTE*>(&status), sizeof status, &size))
    return false;
  if (process != nullptr) *process = status.dwProcessId;
  return status.dwCurrentState == SERVICE_RUNNING ||
         status.dwCurrentState == SERVICE_START_PENDING;
}
