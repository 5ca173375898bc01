// gui_hook.dll: the part of the GUI driver that runs inside the
// dialog's own thread. Menus cannot be read from another process, so the
// driver hooks the dialog thread's message retrieval with this DLL and posts
// the dialog a query; the hook answers it from inside with a message posted
// back to the driver's thread.
#include <windows.h>

namespace {

constexpr UINT kHideWindowCommand = 0x1001;
constexpr WPARAM kQueryHideMark = 1;

}  // namespace

// WH_GETMESSAGE procedure. The query's wParam names what is asked, its
// lParam the driver thread that waits for the answer; the answer's wParam
// repeats the question and its lParam is GetMenuState's result for the
// "Hide Window" entry of the window's system menu (-1 when there is none).
extern "C" __declspec(dllexport) LRESULT CALLBACK PelmoraGuiMessageHook(int code,
                                                                        WPARAM removal,
                                                                        LPARAM message) {
  static const UINT query = RegisterWindowMessageA("PelmoraGuiDriverQuery");
  static const UINT reply = RegisterWindowMessageA("PelmoraGuiDriverReply");
  if (code == HC_ACTION && removal == PM_REMOVE) {
    const MSG* msg = reinterpret_cast<const MSG*>(message);
    if (msg->message == query && msg->wParam == kQueryHideMark) {
      HMENU menu = GetSystemMenu(msg->hwnd, FALSE);
      const UINT state = menu != nullptr
                             ? GetMenuState(menu, kHideWindowCommand, MF_BYCOMMAND)
                             : static_cast<UINT>(-1);
      PostThreadMessageA(static_cast<DWORD>(msg->lParam), reply, msg->wParam,
                         static_cast<LPARAM>(state));
    }
  }
  return CallNextHookEx(nullptr, code, removal, message);
}
