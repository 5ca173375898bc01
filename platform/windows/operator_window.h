// How the service reaches the main dialog on Windows: the messages that the
// dialog serves for it, and the walk up to the dialog from any window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// To the main dialog: log lines wait; it takes them with TakeLogLines.
constexpr UINT MSG_LOG_LINES = WM_APP + 120;
// To the main dialog: the lease table changed; it calls LeaseChangeSeen.
constexpr UINT MSG_LEASES_CHANGED = WM_APP + 121;

// A window is being destroyed: the way from it to its dialog is forgotten.
void WindowForget(HWND window);

// The log lines that wait for the dialog, oldest first.
std::vector<std::string> TakeLogLines();
// The dialog has taken note of the last change of the lease table.
void LeaseChangeSeen();

// The top-level window above window, following parents; null for null.
HWND TopLevelOf(HWND window);
