// Alerts of the Windows program, and the centring of a window over its
// parent that they and the about box use.
#pragma once

#include <windows.h>

// Only when the parent is visible and the window stays in the work area.
constexpr unsigned kCenterOnlyVisibleInWorkArea = 0x10;
// Only when the window is not wider or taller than its parent.
constexpr unsigned kCenterOnlyWithinParent = 0x20;

// Moves window so that its centre lies on its parent's; 1 when moved.
int CenterOnParent(HWND window, unsigned flags);

// Shows a modal message box owned by owner (null: no owner), centred over
// it while it is visible; returns the button.
int AlertOwnedBy(HWND owner, const char* text, const char* caption, unsigned style);
// Shows the same box on a thread of its own, without an owner, so that the
// dialog is not disabled while it is open; the caller goes on at once.
void AlertOnOwnThread(const char* text, const char* caption, unsigned style);
