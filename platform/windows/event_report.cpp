#include "platform/windows/event_report.h"

#include <windows.h>

#include "platform/error_text.h"

namespace {

std::string SourceKey(const char* source) {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + source;
}

// The event id of every report: its text is its one insert.
constexpr DWORD kTextEvent = 1;

}  // namespace

bool AddEventSource(const char* source, const char* messageFile, std::string* error) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExA(key, "EventMessageFile", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(messageFile),
                            static_cast<DWORD>(strlen(messageFile) + 1));
    if (status == ERROR_SUCCESS)
      status = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
  }
  if (status == ERROR_SUCCESS) return true;
  // Registry calls return their error instead of setting the last error, so it is put where
  // LastErrorText looks.
  SetLastError(static_cast<DWORD>(status));
  *error = LastErrorText();
  return false;
}

bool RemoveEventSource(const char* source) {
  const LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, SourceKey(source).c_str());
  // A key that is already gone counts as removed.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

void ReportErrorEvent(const char* source, const char* text) {
  HANDLE log = RegisterEventSourceA(nullptr, source);
  // The report is dropped silently when the log cannot be opened.
  if (log == nullptr) return;
  const char* inserts[] = {text};
  ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, kTextEvent, nullptr, 1, 0, inserts, nullptr);
  DeregisterEventSource(log);
}
