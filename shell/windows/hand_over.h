// How the service reaches the main dialog on Windows: the messages that the
// dialog serves for it, and the walk up to the dialog from any window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Sent to the main dialog on its own thread: log lines wait (TakeLogLines).
constexpr UINT MSG_LOG_LINES = WM_APP + 120;
// Sent to the main dialog on its own thread: the lease table changed.
constexpr UINT MSG_LEASES_CHANGED = WM_APP + 121;
// How often the main dialog takes what the service thread left for it.
constexpr UINT kHandOverPeriodMs = 25;

// A window is being destroyed: the way from it to its dialog is forgotten.
void WindowForget(HWND window);

// The log lines that wait for the dialog, oldest first.
std::vector<std::string> TakeLogLines();
// Whether the lease table changed since the dialog last asked.
bool TakeLeaseChange();

// The top-level window above window, following parents; null for null.
HWND TopLevelOf(HWND window);
