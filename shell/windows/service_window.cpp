// The service window, created by the main dialog when it starts.
#include "shell/windows/service_window.h"

#include "base/event_log.h"
#include "config/settings_store.h"
#include "core/lease_list.h"
#include "core/service_start.h"
#include "core/settings_save.h"
#include "leases/lease_table.h"
#include "resources/resource_ids.h"
#include "service/service_loop.h"
#include "shell/windows/form_controls.h"
#include "shell/windows/hand_over.h"
#include "shell/windows/lease_list_view.h"
#include "shell/windows/main_dialog.h"
#include "shell/windows/messages.h"

namespace {

constexpr UINT kStartDelayMs = 1000;

// The program of the dialog above the service window.
DialogProgram& ProgramAbove(HWND window) { return ProgramOf(GetParent(window)); }
DialogWindow& OperatorOf(HWND window) { return ProgramAbove(window).window; }

void OnPrepare(HWND window) {
  SetTimer(window, MSG_SERVICE_START, kStartDelayMs, nullptr);
  OperatorOf(window).Attach(window);
  ProgramAbove(window).core.state.leases.orderTrace = &OperatorOf(window);
  SetupLeaseListView(GetDlgItem(GetParent(window), IDC_LEASE_LIST), LeaseListColumns, 4,
                     LVS_EX_FULLROWSELECT);
}

// A start that finds a value it cannot read waits for a Save of the form;
// every other failed step has asked for the close.
void StartService(HWND window) {
  const StartResult started = StartDhcpService(ProgramAbove(window).core);
  OperatorOf(window).awaitsSave = started.failed == StartStep::kSettingsValue;
}

// A one-shot timer delivers the message whose number is its id.
void OnTimer(HWND window, WPARAM id) {
  // A Windows timer repeats until it is killed; left alone, it would ask for another service start
  // every second.
  KillTimer(window, id);
  PostMessageA(window, static_cast<UINT>(id), 0, -1);
}

// A start that waits for a value to be mended starts again once a Save has
// written the settings; one that still finds a value unreadable says so and
// waits again.
void OnCommand(HWND window, WPARAM wParam) {
  DialogWindow& operatorWindow = OperatorOf(window);
  const uint64_t writes = SettingsWrites();
  if (IsSaveCommand(wParam))
    SaveCommand(operatorWindow, ProgramAbove(window).core.state,
                FormOfDialog(GetParent(window)));
  if (operatorWindow.awaitsSave && SettingsWrites() != writes) StartService(window);
  operatorWindow.RefreshLeaseList();
}

}  // namespace

HWND CreateServiceWindow(HWND parent, UINT startMessage, WNDPROC windowProc,
                         const char* className) {
  HINSTANCE instance =
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
  WNDCLASSA windowClass = {};
  // A class stays registered after its windows are gone, and registering it twice fails, so a
  // later call reuses it.
  if (!GetClassInfoA(instance, className, &windowClass)) {
    windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (RegisterClassA(&windowClass) == 0) {
      MessageBoxA(nullptr, "Can not register class", kDialogCaption, MB_ICONERROR);
      return nullptr;
    }
  }
  RECT frame;
  GetWindowRect(parent, &frame);
  // Without WS_VISIBLE the window stays hidden. As a child it finds the dialog's program through
  // GetParent, and is destroyed with the dialog.
  HWND window = CreateWindowExA(0, className, nullptr, WS_CHILD, frame.left, frame.top,
                                frame.right - frame.left, frame.bottom - frame.top,
                                parent, nullptr, instance, nullptr);
  if (window == nullptr) {
    ShowAlert(ProgramOf(parent).window, "Error : Can't create temporary window", kAlertCaption,
              kAlertError);
    PostMessageA(parent, WM_CLOSE, 0, 0);
    return nullptr;
  }
  // Posted, not sent: the caller has the handle before the first step runs.
  PostMessageA(window, startMessage, 0, 0);
  return window;
}

LRESULT CALLBACK ServiceWindowProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
  switch (message) {
    case MSG_SERVICE_PREPARE: OnPrepare(window); break;
    case WM_TIMER: OnTimer(window, wParam); break;
    case MSG_SERVICE_START: StartService(window); break;
    case WM_COMMAND: OnCommand(window, wParam); break;
    case WM_CLOSE: CloseService(&ProgramAbove(window).core.service); break;
    case WM_DESTROY: OperatorOf(window).Attach(nullptr); break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
