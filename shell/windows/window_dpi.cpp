/*
 * Asks Windows for a window's own DPI, falls back to the screen's, and scales 96-DPI sizes to
 * match.
 */
#include "shell/windows/window_dpi.h"

namespace {

using GetDpiForWindowProc = UINT(WINAPI*)(HWND);

// GetDpiForWindow, on Windows 10 1607 and later; before it, a process's
// windows all have the screen's DPI.
GetDpiForWindowProc DpiForWindowProcedure() {
  // Looked up at run time, as a static import would stop the program loading where user32 lacks
  // it.
  static const GetDpiForWindowProc procedure = reinterpret_cast<GetDpiForWindowProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  return procedure;
}

UINT ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT WindowDpi(HWND window) {
  if (GetDpiForWindowProc procedure = DpiForWindowProcedure()) {
    const UINT dpi = procedure(window);
    // 0 means an invalid window.
    if (dpi != 0) return dpi;
  }
  return ScreenDpi();
}

int ScaledToDpi(int pixels96, UINT dpi) {
  // MulDiv rounds to nearest: 75 pixels at 120 DPI make 93.75, so 94.
  return MulDiv(pixels96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}
