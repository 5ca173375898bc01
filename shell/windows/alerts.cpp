// Alerts: a message box centred over the owner's dialog when it is visible.
// The operator window's alerts use it, and the about box the centring.
#include <windows.h>

#include <string>
#include <thread>

#include "shell/windows/alerts.h"

namespace {

// The one pending centring hook; it centres the next window activated in
// the thread that installed it, then removes itself.
HHOOK AlertHook = nullptr;

LRESULT CALLBACK CenterAlertHook(int code, WPARAM window, LPARAM /*extra*/) {
  if (code == HCBT_ACTIVATE) {
    CenterOnParent(reinterpret_cast<HWND>(window), kCenterOnlyVisibleInWorkArea);
    UnhookWindowsHookEx(AlertHook);
    AlertHook = nullptr;
  }
  return 0;
}

}  // namespace

int CenterOnParent(HWND window, unsigned flags) {
  HWND parent = GetParent(window);
  if (parent == nullptr) return 0;
  if ((flags & kCenterOnlyVisibleInWorkArea) && !IsWindowVisible(parent)) return 0;
  RECT p, w, area;
  GetWindowRect(parent, &p);
  GetWindowRect(window, &w);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  const int width = w.right - w.left;
  const int height = w.bottom - w.top;
  const int x = p.left + (p.right - p.left) / 2 - width / 2;
  const int y = p.top + (p.bottom - p.top) / 2 - height / 2;
  if ((flags & kCenterOnlyWithinParent) && (x < p.left || y < p.top)) return 0;
  if ((flags & kCenterOnlyVisibleInWorkArea) &&
      (x < area.left || x + width > area.right || y < area.top ||
       y + height > area.bottom))
    return 0;
  SetWindowPos(window, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 1;
}

int AlertOwnedBy(HWND window, const char* text, const char* caption, unsigned style) {
  if (window != nullptr && AlertHook == nullptr) {
    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    AlertHook = SetWindowsHookExA(WH_CBT, CenterAlertHook, instance,
                                  GetCurrentThreadId());
  }
  return MessageBoxA(window, text, caption, style);
}

void AlertOnOwnThread(const char* text, const char* caption, unsigned style) {
  try {
    std::thread([text = std::string(text), caption = std::string(caption), style] {
      MessageBoxA(nullptr, text.c_str(), caption.c_str(), style | MB_SETFOREGROUND);
    }).detach();
  } catch (const std::exception&) {
    // No thread: the failure is still in the log.
  }
}
