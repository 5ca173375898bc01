// How the service reaches the main dialog on Windows: the operator window
// that it is given, the messages that the dialog serves for it, and the
// walk up to the dialog from any window.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/operator_window.h"

// Sent to the main dialog on its own thread: log lines wait
// (DialogWindow::TakeLogLines).
constexpr UINT MSG_LOG_LINES = WM_APP + 120;
// Sent to the main dialog on its own thread: the lease table changed.
constexpr UINT MSG_LEASES_CHANGED = WM_APP + 121;
// How often the main dialog takes what the service thread left for it.
constexpr UINT kHandOverPeriodMs = 25;

// The top-level window above window, following parents; null for null.
HWND TopLevelOf(HWND window);

// The main dialog as the core's operator window. Its requests go to the
// window it is attached to: the dialog while it starts, then the hidden
// service window, whose close request closes the service and which owns
// the alerts. Log lines and news of the lease table go to the main dialog
// above that window.
class DialogWindow : public OperatorWindow {
 public:
  // The window the requests go to from now on; null once it is being
  // destroyed, so that a destroyed window reaches nothing.
  void Attach(HWND window);

  void LogLine(const char* line) override;
  void FlushLog() override;
  int Alert(const char* text, const char* caption, unsigned style) override;
  void AlertLater(const char* text, const char* caption, unsigned style) override;
  void PostClose() override;
  // The start's result tells the dialog to await the Save: no close.
  void AwaitSettingsSave() override {}
  void RefreshLeaseList() override;
  void WaitServingMessages(uint32_t milliseconds) override;
  void ShowSettingsForm(const SettingsForm& form) override;

  // The log lines that wait for the dialog, oldest first.
  std::vector<std::string> TakeLogLines();
  // Whether the lease table changed since the dialog last asked.
  bool TakeLeaseChange();

  // The start found a value that cannot be read: the next Save that writes
  // starts the service again (the dialog thread's alone; set from the
  // start's result).
  bool awaitsSave = false;

 private:
  // The attached window and the main dialog above it, with the dialog's
  // thread, found once when the window is attached.
  struct Known {
    HWND window = nullptr;
    HWND dialog = nullptr;
    DWORD dialogThread = 0;
  };
  Known Current();

  std::mutex mutex_;  // the service thread reads known_ while it logs
  Known known_;
  // What the service thread hands over, taken on the dialog's timer.
  std::mutex handOverMutex_;
  std::deque<std::string> waitingLines_;
  bool leasesChanged_ = false;
};
