// What the service asks of the operator's window, on Windows: every call
// goes to the main dialog above the attached window, so that a destroyed
// service window reaches nothing.
//
// A message between threads costs a fraction of a millisecond (far more
// under Wine), several times what handling a request costs. So the service
// thread hands log lines and lease-list changes over without any message:
// the lines wait in a queue and a change sets a flag, and the dialog takes
// what waits on a short timer of its own. On the dialog's own thread they
// are shown at once.
#include "shell/windows/hand_over.h"


#include "base/event_log.h"
#include "resources/resource_ids.h"
#include "shell/windows/alerts.h"
#include "shell/windows/form_controls.h"

namespace {

// The main dialog above window when it holds the control, else null.
HWND DialogWith(HWND window, int control) {
  HWND top = TopLevelOf(window);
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

std::vector<std::string> DialogWindow::TakeLogLines() {
  std::lock_guard<std::mutex> hold(handOverMutex_);
  std::vector<std::string> lines(waitingLines_.begin(), waitingLines_.end());
  waitingLines_.clear();
  return lines;
}

bool DialogWindow::TakeLeaseChange() {
  std::lock_guard<std::mutex> hold(handOverMutex_);
  const bool changed = leasesChanged_;
  leasesChanged_ = false;
  return changed;
}

void DialogWindow::Attach(HWND window) {
  Known found;
  found.window = window;
  found.dialog = DialogWith(window, IDC_LOG_PANE);
  if (found.dialog != nullptr)
    found.dialogThread = GetWindowThreadProcessId(found.dialog, nullptr);
  std::lock_guard<std::mutex> hold(mutex_);
  known_ = found;
}

DialogWindow::Known DialogWindow::Current() {
  std::lock_guard<std::mutex> hold(mutex_);
  return known_;
}

void DialogWindow::LogLine(const char* line) {
  const Known known = Current();
  if (known.dialog == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(handOverMutex_);
    waitingLines_.emplace_back(line);
    // The pane shows no more lines than this, so no more need to wait.
    if (waitingLines_.size() > static_cast<size_t>(kLogPaneLines)) waitingLines_.pop_front();
  }
  if (known.dialogThread == GetCurrentThreadId())
    SendMessageA(known.dialog, MSG_LOG_LINES, 0, 0);
}

// The dialog takes the waiting lines on its timer; there is nothing to flush.
void DialogWindow::FlushLog() {}

int DialogWindow::Alert(const char* text, const char* caption, unsigned style) {
  return AlertOwnedBy(Current().window, text, caption, style);
}

void DialogWindow::AlertLater(const char* text, const char* caption, unsigned style) {
  AlertOnOwnThread(text, caption, style);
}

void DialogWindow::PostClose() {
  if (HWND window = Current().window) PostMessageA(window, WM_CLOSE, 0, 0);
}

void DialogWindow::ShowSettingsForm(const SettingsForm& form) {
  ShowFormInDialog(TopLevelOf(Current().window), form);
}

// The list draws its rows from a copy of the table; it is only told that
// the table changed.
void DialogWindow::RefreshLeaseList() {
  const Known known = Current();
  if (known.dialog == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(handOverMutex_);
    leasesChanged_ = true;
  }
  if (known.dialogThread == GetCurrentThreadId())
    SendMessageA(known.dialog, MSG_LEASES_CHANGED, 0, 0);
}

// Serves the messages other threads send to this thread while it waits.
void DialogWindow::WaitServingMessages(uint32_t milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_SENDMESSAGE);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
