// The program's entry: one instance per host, the ini path, the dialog.
#include <windows.h>
#include <commctrl.h>

#include "base/event_log.h"
#include "config/settings_store.h"
#include "resources/resource_ids.h"
#include "shell/windows/main_dialog.h"
#include "shell/windows/messages.h"
#include "shell/windows/service_commands.h"

namespace {

const char kMutexName[] = "<Pelmora> by Vestrand MutEx";

// The running instance's dialog, by any caption it may have.
HWND FindRunningDialog() {
  for (const char* caption : {kDialogCaption, kServiceShownCaption, kServiceGoneCaption})
    if (HWND running = FindWindowA(nullptr, caption)) return running;
  return nullptr;
}

// Another instance runs: bring its dialog to the front, hidden or not.
void ShowRunningInstance() {
  if (HWND running = FindRunningDialog()) {
    SetForegroundWindow(running);
    ShowWindow(running, SW_SHOWNORMAL);
  } else {
    MessageBoxA(nullptr, "Pelmora is already running", kAlertCaption, MB_ICONERROR);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  const ProgramCommand command = ParseProgramCommand(arguments);
  if (command != ProgramCommand::kDialog) return RunProgramCommand(command, arguments);
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    ShowRunningInstance();
    return 0;
  }
  // The list view of the dialog template needs its class registered.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  // Never destroyed: a service thread that the stop could not join within
  // its bound is left running, and may still use its core while the
  // process ends.
  DialogProgram* program = new DialogProgram;
  ResolveIniPath("pelmora.ini", program->core.state.settings.IniPath);
  RunModalDialog(nullptr, IDD_MAIN_DIALOG, MainDialogProc,
                 reinterpret_cast<LPARAM>(program), instance);

  UnregisterClassA(kServiceWindowClass, instance);
  if (mutex != nullptr) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return 0;
}
