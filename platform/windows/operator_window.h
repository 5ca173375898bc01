// How the service reaches the main dialog on Windows: the messages that the
// dialog serves for it, and the walk up to the dialog from any window.
#pragma once

#include <windows.h>

// Sent to the main dialog: show the text in lParam as a log line.
constexpr UINT MSG_LOG_LINE = WM_APP + 120;
// Sent to the main dialog: the lease table changed, redraw the lease list.
constexpr UINT MSG_LEASES_CHANGED = WM_APP + 121;

// The top-level window above window, following parents; null for null.
HWND TopLevelOf(HWND window);
