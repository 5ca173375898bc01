// What the service asks of the operator's window, on Windows: every call
// goes to the main dialog above the given window, found afresh each time,
// so that a destroyed service window reaches nothing.
//
// A message between threads costs a fraction of a millisecond (far more
// under Wine), several times what handling a request costs. So the service
// thread hands log lines and lease-list changes over without any message:
// the lines wait in a queue and a change sets a flag, and the dialog takes
// what waits on a short timer of its own. On the dialog's own thread they
// are shown at once.
#include <windows.h>

#include <deque>
#include <mutex>

#include "base/event_log.h"
#include "config/form_fields.h"
#include "resources/resource_ids.h"
#include "shell/windows/hand_over.h"

namespace {

// The main dialog above window when it holds the control, else null.
HWND DialogWith(WindowHandle window, int control) {
  HWND top = TopLevelOf(static_cast<HWND>(window));
  return top != nullptr && GetDlgItem(top, control) != nullptr ? top : nullptr;
}

// The service thread logs through the same window for every line; the walk
// up to its dialog is kept until that window is destroyed.
struct KnownWindow {
  HWND window = nullptr;
  HWND dialog = nullptr;
  DWORD dialogThread = 0;
};
std::mutex KnownMutex;
KnownWindow Known;

KnownWindow DialogOf(WindowHandle handle) {
  HWND window = static_cast<HWND>(handle);
  {
    std::lock_guard<std::mutex> hold(KnownMutex);
    if (window != nullptr && window == Known.window) return Known;
  }
  KnownWindow found;
  found.window = window;
  found.dialog = DialogWith(window, IDC_LOG_PANE);
  if (found.dialog == nullptr) return found;
  found.dialogThread = GetWindowThreadProcessId(found.dialog, nullptr);
  std::lock_guard<std::mutex> hold(KnownMutex);
  Known = found;
  return found;
}

std::mutex HandOverMutex;
std::deque<std::string> WaitingLines;
bool LeasesChanged = false;

bool OnDialogThread(const KnownWindow& known) {
  return known.dialogThread == GetCurrentThreadId();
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

std::vector<std::string> TakeLogLines() {
  std::lock_guard<std::mutex> hold(HandOverMutex);
  std::vector<std::string> lines(WaitingLines.begin(), WaitingLines.end());
  WaitingLines.clear();
  return lines;
}

bool TakeLeaseChange() {
  std::lock_guard<std::mutex> hold(HandOverMutex);
  const bool changed = LeasesChanged;
  LeasesChanged = false;
  return changed;
}

void WindowForget(HWND window) {
  std::lock_guard<std::mutex> hold(KnownMutex);
  if (Known.window == window) Known = KnownWindow();
}

void WindowLogLine(WindowHandle window, const char* line) {
  const KnownWindow known = DialogOf(window);
  if (known.dialog == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(HandOverMutex);
    WaitingLines.emplace_back(line);
    // The pane shows no more lines than this, so no more need to wait.
    if (WaitingLines.size() > static_cast<size_t>(kLogPaneLines)) WaitingLines.pop_front();
  }
  if (OnDialogThread(known)) SendMessageA(known.dialog, MSG_LOG_LINES, 0, 0);
}

// The dialog takes the waiting lines on its timer; there is nothing to flush.
void WindowFlushLog() {}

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

// The list draws its rows from a copy of the table; it is only told that
// the table changed.
void WindowRefreshLeaseList(WindowHandle window) {
  const KnownWindow known = DialogOf(window);
  if (known.dialog == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(HandOverMutex);
    LeasesChanged = true;
  }
  if (OnDialogThread(known)) SendMessageA(known.dialog, MSG_LEASES_CHANGED, 0, 0);
}

// Serves the messages other threads send to this thread while it waits.
void WindowWaitServingMessages(uint32_t milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_SENDMESSAGE);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
