// What the service asks of the operator's window, on Windows: every call
// goes to the main dialog above the given window, found afresh each time,
// so that a destroyed service window reaches nothing.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/operator_window.h"

namespace {

constexpr int kLogPane = 1100;
constexpr int kLeaseList = 3300;

// The main dialog above window when it holds the control, else null.
HWND DialogWith(WindowHandle window, int control) {
  HWND top = TopLevelOf(static_cast<HWND>(window));
  return top != nullptr && GetDlgItem(top, control) != nullptr ? top : nullptr;
}

}  // namespace

HWND TopLevelOf(HWND window) {
  while (window != nullptr) {
    HWND parent = GetParent(window);
    if (parent == nullptr) break;
    window = parent;
  }
  return window;
}

// One synchronous message a line: the line is in the pane when this returns.
void WindowLogLine(WindowHandle window, const char* line) {
  if (HWND dialog = DialogWith(window, kLogPane))
    SendMessageA(dialog, MSG_LOG_LINE, 0, reinterpret_cast<LPARAM>(line));
}

void WindowPostClose(WindowHandle window) {
  PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
}

void WindowSetFieldText(WindowHandle window, int control, const char* text) {
  SetDlgItemTextA(TopLevelOf(static_cast<HWND>(window)), control, text);
}

void WindowGetFieldText(WindowHandle window, int control, char* out,
                        uint32_t size) {
  if (size == 0) return;
  out[0] = '\0';
  GetDlgItemTextA(TopLevelOf(static_cast<HWND>(window)), control, out,
                  static_cast<int>(size));
}

// The list draws its rows from the table itself; it is only told that the
// table changed.
void WindowRefreshLeaseList(WindowHandle window) {
  if (HWND dialog = DialogWith(window, kLeaseList))
    SendMessageA(dialog, MSG_LEASES_CHANGED, 0, 0);
}

// Serves the messages other threads send to this thread while it waits.
void WindowWaitServingMessages(uint32_t milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_SENDMESSAGE);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
