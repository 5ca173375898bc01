// The main dialog's procedure: one handler a message.
#include "shell/windows/main_dialog.h"

#include <shellapi.h>

#include "base/event_log.h"
#include "core/lease_list.h"
#include "core/service_start.h"
#include "core/service_stop.h"
#include "core/settings_save.h"
#include "platform/local_pipe.h"
#include "platform/sockets.h"
#include "resources/resource_ids.h"
#include "shell/windows/about_dialog.h"
#include "shell/windows/form_controls.h"
#include "shell/windows/hand_over.h"
#include "shell/windows/lease_list_view.h"
#include "shell/windows/list_box_pane.h"
#include "shell/windows/messages.h"
#include "shell/windows/service_window.h"

// Runs the main dialog in one of two modes, chosen in OnDialogStart: when the view connects, the
// dialog shows the service that already runs; otherwise it starts the sockets and creates a
// service window of its own. WM_INITDIALOG has to come first, since it stores the DialogProgram
// pointer through which the handlers reach the window, the view and the core. A service in this
// process leaves its log lines and lease changes for a timer to collect, while a shown one
// announces them with MSG_SERVICE_NEWS; both end in the same log pane and lease list. Closing
// leads to OnShutdown, which stops the service only when the dialog does not show another's.
const char kDialogCaption[] = "Pelmora by Vestrand";
const char kServiceShownCaption[] = "Pelmora by Vestrand - the Pelmora service";
const char kServiceGoneCaption[] = "Pelmora by Vestrand - the Pelmora service is gone";
const char kServiceWindowClass[] = "PelmoraBackGround";

namespace {

// Shares the dialog's timer ids with ListBoxPane::kRepaintTimer (1101) and kLeaseCopyTimer (3301),
// so the three must differ: WM_TIMER tells them apart by id alone.
constexpr UINT_PTR kHandOverTimer = 1102;
// How long a close gives the service thread to leave its loop before the
// lease file's last rows are written.
constexpr uint32_t kThreadLeaveMs = 1000;

HINSTANCE InstanceOf(HWND window) {
  return reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
}

// The window and TRAY_ICON_ID together name the icon, so NIM_DELETE must get the same window as
// NIM_ADD. The tip is the caption at the time of the call, which is why ShowService changes the
// caption before the icon is added.
void SetTrayIcon(HWND window, DWORD operation, HICON icon) {
  NOTIFYICONDATAA record = {};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = window;
  record.uID = TRAY_ICON_ID;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = MSG_TRAY_NOTIFY;
  record.hIcon = icon;
  GetWindowTextA(window, record.szTip, 128);
  Shell_NotifyIconA(operation, &record);
}

void SetHideMark(HWND dialog, bool hidden) {
  CheckMenuItem(GetSystemMenu(dialog, FALSE), IDM_HIDE_WINDOW,
                MF_BYCOMMAND | (hidden ? MF_CHECKED : MF_UNCHECKED));
}

void OnInitDialog(HWND dialog, LPARAM given) {
  SetWindowLongPtrA(dialog, DWLP_USER, given);
  DialogProgram& program = ProgramOf(dialog);
  program.window.Attach(dialog);
  program.icon = LoadIconA(InstanceOf(dialog), MAKEINTRESOURCEA(IDI_PELMORA));
  SetClassLongPtrA(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(program.icon));
  if (HMENU menu = GetSystemMenu(dialog, FALSE)) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_HIDE_WINDOW, "Hide Window");
  }
  program.logPane.Attach(dialog, GetDlgItem(dialog, IDC_LOG_PANE));
  SetTimer(dialog, kHandOverTimer, kHandOverPeriodMs, nullptr);
  PostMessageA(dialog, MSG_DIALOG_START, 0, 0);
}

// The service runs: the dialog shows it, with the settings of the store
// in its form for Save, and starts nothing of its own.
void ShowService(HWND dialog) {
  DialogProgram& program = ProgramOf(dialog);
  SetWindowTextA(dialog, kServiceShownCaption);
  // Four columns match LeaseListCellText, which fills subitems 0 to 3.
  SetupLeaseListView(GetDlgItem(dialog, IDC_LEASE_LIST), LeaseListColumns, 4,
                     LVS_EX_FULLROWSELECT);
  // Fills the same core.state that RouteCommand later hands to SaveCommand.
  LoadReadableSettings(program.window, program.core.state.settings);
}

void OnDialogStart(HWND dialog) {
  ServiceView& view = ProgramOf(dialog).view;
  if (view.Connect(dialog)) {
    ShowService(dialog);
    SetTrayIcon(dialog, NIM_ADD, ProgramOf(dialog).icon);
    return;
  }
  if (!view.Refusal().empty())
    LogMessage(1, ProgramOf(dialog).window,
               "The pipe %s is not the Pelmora service's: %s; the dialog serves itself",
               kServicePipeName, view.Refusal().c_str());
  SetTrayIcon(dialog, NIM_ADD, ProgramOf(dialog).icon);
  if (!SocketsStart()) {
    ShowAlert(ProgramOf(dialog).window, "Error : Can't init Winsocket", kAlertCaption,
              kAlertError);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    return;
  }
  HWND service = CreateServiceWindow(dialog, MSG_SERVICE_PREPARE, ServiceWindowProc,
                                     kServiceWindowClass);
  SetWindowLongPtrA(GetDlgItem(dialog, IDC_SAVE), GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(service));
}

// A control whose user-data word names a window has its commands forwarded
// there: the Save button's go to the service window.
void RouteCommand(HWND dialog, WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  HWND control = GetDlgItem(dialog, id);
  HWND target = control != nullptr
                    ? reinterpret_cast<HWND>(GetWindowLongPtrA(control, GWLP_USERDATA))
                    : nullptr;
  if (target != nullptr) {
    PostMessageA(target, WM_COMMAND, wParam, lParam);
    return;
  }
  switch (id) {
    case IDC_SAVE:  // the dialog that shows the service saves for it
      SaveCommand(ProgramOf(dialog).window, ProgramOf(dialog).core.state,
                  FormOfDialog(dialog));
      break;
    case IDC_ABOUT_BUTTON:
      RunModalDialog(dialog, IDD_ABOUT_BOX, AboutDialogProc, 0, nullptr);
      break;
    case IDC_CLEAR_LOG:
      ProgramOf(dialog).logPane.Clear();
      break;
    case IDC_LOG_PANE:
      if (HIWORD(wParam) == LBN_KILLFOCUS)
        SendMessageA(reinterpret_cast<HWND>(lParam), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      break;
  }
}

void OnSysCommand(HWND dialog) {
  const bool visible = IsWindowVisible(dialog);
  SetHideMark(dialog, visible);
  ShowWindow(dialog, visible ? SW_HIDE : SW_SHOW);
}

void OnTrayNotify(HWND dialog, LPARAM mouse) {
  if (mouse == WM_LBUTTONDBLCLK) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    SetForegroundWindow(dialog);
    SetHideMark(dialog, false);
  } else if (mouse == WM_RBUTTONDOWN) {
    POINT cursor;
    GetCursorPos(&cursor);
    // TPM_RETURNCMD makes the menu return the chosen id, 0 when it was dismissed. Posting it as
    // WM_SYSCOMMAND gives it the path of a choice from the caption's own menu, so Hide Window
    // reaches OnSysCommand and the rest get the default handling.
    const int command = TrackPopupMenu(GetSystemMenu(dialog, FALSE), TPM_RETURNCMD,
                                       cursor.x, cursor.y, 0, dialog, nullptr);
    if (command != 0) PostMessageA(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(command), 0);
  }
}

void OnLogLines(HWND dialog) {
  DialogProgram& program = ProgramOf(dialog);
  program.logPane.Show(program.window.TakeLogLines());
}

void OnLeasesChanged(HWND dialog) {
  if (ProgramOf(dialog).window.TakeLeaseChange()) LeaseListChanged(dialog);
}

// What the service thread left: its log lines and a change of the table.
void OnHandOver(HWND dialog) {
  OnLogLines(dialog);
  OnLeasesChanged(dialog);
}

// What the service sent: its log lines, its alerts, and its lease list,
// asked for again after each news of a change.
void OnServiceNews(HWND dialog) {
  ServiceView& view = ProgramOf(dialog).view;
  ServiceNews::Taken news = view.TakeNews();
  for (const PipeMessage& message : news.others) {
    switch (message.type) {
      case PipeType::kAlert:
        ProgramOf(dialog).window.AlertLater(message.text.c_str(), kAlertCaption, message.number);
        break;
      case PipeType::kLeasesChanged: view.AskForLeases(); break;
      default: break;
    }
  }
  if (news.listed) ShowServiceLeases(dialog, std::move(news.rows));
  ProgramOf(dialog).logPane.Show(news.lines);
}

void OnServiceGone(HWND dialog) {
  LogMessage(1, ProgramOf(dialog).window, "The Pelmora service is gone: %s",
             ProgramOf(dialog).view.TakeGone().c_str());
  SetWindowTextA(dialog, kServiceGoneCaption);
}

// The dialog is now on a monitor of another DPI: it takes the rectangle
// that the system suggests, and the lease list's columns their widths
// there; the dialog manager scales the controls and their font.
void OnDpiChanged(HWND dialog, WPARAM dpis, const RECT* suggested) {
  SetWindowPos(dialog, nullptr, suggested->left, suggested->top,
               suggested->right - suggested->left, suggested->bottom - suggested->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetLeaseColumnWidths(GetDlgItem(dialog, IDC_LEASE_LIST), LeaseListColumns, 4, LOWORD(dpis));
}

void OnNotify(HWND dialog, NMHDR* header) {
  if (header->idFrom == IDC_LEASE_LIST && header->code == LVN_GETDISPINFOA)
    LeaseListCellText(dialog, reinterpret_cast<NMLVDISPINFOA*>(header));
}

void OnShutdown(HWND dialog) {
  DialogProgram& program = ProgramOf(dialog);
  if (program.shutDown) return;
  program.shutDown = true;
  SetTrayIcon(dialog, NIM_DELETE, nullptr);
  if (program.view.Shows()) {
    program.view.Close();  // the service goes on
  } else {
    StopDhcpService(program.core, kThreadLeaveMs);
    SocketsStop();
  }
  DestroyIcon(program.icon);
  EndDialog(dialog, 0);
}

}  // namespace

// Keeps no copy: the DialogProgram passed to WM_INITDIALOG must outlive the dialog. Before
// OnInitDialog has stored the pointer there is nothing to refer to, so no handler may call this
// earlier.
DialogProgram& ProgramOf(HWND dialog) {
  return *reinterpret_cast<DialogProgram*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// A null instance means the owner's module, so a caller without an owner has to pass one.
// initParam arrives as the lParam of WM_INITDIALOG, and the result is the value given to
// EndDialog.
INT_PTR RunModalDialog(HWND owner, int templateId, DLGPROC dialogProc,
                       LPARAM initParam, HINSTANCE instance) {
  if (instance == nullptr) instance = InstanceOf(owner);
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId), owner, dialogProc,
                         initParam);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: OnInitDialog(dialog, lParam); break;
    case MSG_DIALOG_START: OnDialogStart(dialog); break;
    case WM_COMMAND: RouteCommand(dialog, wParam, lParam); break;
    case WM_SYSCOMMAND:
      if (wParam == IDM_HIDE_WINDOW) OnSysCommand(dialog);
      break;
    case MSG_TRAY_NOTIFY: OnTrayNotify(dialog, lParam); break;
    case MSG_LOG_LINES: OnLogLines(dialog); break;
    case MSG_LEASES_CHANGED: OnLeasesChanged(dialog); break;
    case MSG_SERVICE_NEWS: OnServiceNews(dialog); break;
    case MSG_SERVICE_GONE: OnServiceGone(dialog); break;
    case WM_TIMER:
      if (wParam == kLeaseCopyTimer) LeaseListCopyTimer(dialog);
      if (wParam == ListBoxPane::kRepaintTimer) ProgramOf(dialog).logPane.Repaint();
      if (wParam == kHandOverTimer) OnHandOver(dialog);
      break;
    case WM_NOTIFY: OnNotify(dialog, reinterpret_cast<NMHDR*>(lParam)); break;
    case WM_DPICHANGED: OnDpiChanged(dialog, wParam, reinterpret_cast<const RECT*>(lParam)); break;
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(ProgramOf(dialog).icon);
    case WM_CLOSE:
    case WM_DESTROY: OnShutdown(dialog); break;
  }
  return 0;
}
