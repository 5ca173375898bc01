// Centring a window over its parent; used by alerts and the about box.
#pragma once

#include <windows.h>

// Only when the parent is visible and the window stays in the work area.
constexpr unsigned kCenterOnlyVisibleInWorkArea = 0x10;
// Only when the window is not wider or taller than its parent.
constexpr unsigned kCenterOnlyWithinParent = 0x20;

// Moves window so that its centre lies on its parent's; 1 when moved.
int CenterOnParent(HWND window, unsigned flags);
