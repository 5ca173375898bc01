// The DPI a window is shown at, for what the program sizes in pixels
// itself (the lease list's columns).
#pragma once

#include <windows.h>

// Pixels per inch of window's monitor (96 is 100 %).
UINT WindowDpi(HWND window);

// pixels96, a size at 96 DPI, at dpi.
int ScaledToDpi(int pixels96, UINT dpi);
