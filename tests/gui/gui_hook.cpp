// gui_hook.dll: the part of the GUI driver that runs inside the
// dialog's own thread. Menus, fonts and device contexts cannot be used
// from another process, so the driver hooks the dialog thread's message
// retrieval with this DLL and posts the dialog a query; the hook answers it
// from inside with a message posted back to the driver's thread.
#include <windows.h>
#include <commctrl.h>

#include <string>

namespace {

constexpr UINT kHideWindowCommand = 0x1001;
// The questions, in the query's low byte; the rest of wParam is the
// question's argument.
constexpr WPARAM kQueryHideMark = 1;    // GetMenuState of "Hide Window", -1 without one
constexpr WPARAM kQueryTextSize = 2;    // argument: a control's id
constexpr WPARAM kQueryHeaderText = 3;  // argument: column << 16 | the list view's id
constexpr WPARAM kQueryDpi = 4;         // awareness | the window's DPI << 16
constexpr WPARAM kQueryListLine = 5;    // argument: line << 16 | a list box's id

// The size, width | height << 16, that a text takes in a window's font on
// a device context of that window; -1 when there is no such text.
LPARAM TextSize(HWND window, const std::string& text) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return -1;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(window, WM_GETFONT, 0, 0));
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  RECT box = {0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | DT_EXPANDTABS);
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return static_cast<LPARAM>(box.right - box.left) | static_cast<LPARAM>(box.bottom - box.top) << 16;
}

std::string WindowTextOf(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

LPARAM HeaderTextSize(HWND list, int column) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  char text[256] = {};
  HDITEMA item = {};
  item.mask = HDI_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  if (header == nullptr || !SendMessageA(header, HDM_GETITEMA, column, reinterpret_cast<LPARAM>(&item)))
    return -1;
  return TextSize(header, text);
}

LPARAM ListLineSize(HWND listBox, int line) {
  const LRESULT length = SendMessageA(listBox, LB_GETTEXTLEN, line, 0);
  if (length == LB_ERR) return -1;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(listBox, LB_GETTEXT, line, reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(length));
  return TextSize(listBox, text);
}

LPARAM Answer(HWND window, WPARAM question) {
  const int argument = static_cast<int>(question >> 8);
  switch (question & 0xFF) {
    case kQueryHideMark: {
      HMENU menu = GetSystemMenu(window, FALSE);
      return menu != nullptr ? static_cast<LPARAM>(GetMenuState(menu, kHideWindowCommand, MF_BYCOMMAND))
                             : -1;
    }
    case kQueryTextSize: {
      HWND control = GetDlgItem(window, argument);
      return control != nullptr ? TextSize(control, WindowTextOf(control)) : -1;
    }
    case kQueryHeaderText: {
      HWND list = GetDlgItem(window, argument & 0xFFFF);
      return list != nullptr ? HeaderTextSize(list, argument >> 16) : -1;
    }
    case kQueryListLine: {
      HWND listBox = GetDlgItem(window, argument & 0xFFFF);
      return listBox != nullptr ? ListLineSize(listBox, argument >> 16) : -1;
    }
    case kQueryDpi:
      return static_cast<LPARAM>(GetAwarenessFromDpiAwarenessContext(
                 GetWindowDpiAwarenessContext(window))) |
             static_cast<LPARAM>(GetDpiForWindow(window)) << 16;
  }
  return -1;
}

}  // namespace

// WH_GETMESSAGE procedure. The query's wParam names what is asked, its
// lParam the driver thread that waits for the answer; the answer's wParam
// repeats the question and its lParam is the answer.
extern "C" __declspec(dllexport) LRESULT CALLBACK PelmoraGuiMessageHook(int code,
                                                                        WPARAM removal,
                                                                        LPARAM message) {
  static const UINT query = RegisterWindowMessageA("PelmoraGuiDriverQuery");
  static const UINT reply = RegisterWindowMessageA("PelmoraGuiDriverReply");
  if (code == HC_ACTION && removal == PM_REMOVE) {
    const MSG* msg = reinterpret_cast<const MSG*>(message);
    if (msg->message == query)
      PostThreadMessageA(static_cast<DWORD>(msg->lParam), reply, msg->wParam,
                         Answer(msg->hwnd, msg->wParam));
  }
  return CallNextHookEx(nullptr, code, removal, message);
}
