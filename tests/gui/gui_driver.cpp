// gui_driver: reads and works the main dialog of a running pelmora.exe
// from another process, the way an operator would, so that the GUI tests
// (Python, under Wine) can script it.
//
//   gui_driver VERB [ARGS...]     one verb, then exit (0 ok, 1 error)
//   gui_driver serve              verbs from standard input, one a line
//
// Every verb prints its result lines and then one status line: "OK" or
// "ERROR <why>". Texts are printed escaped (\\ \n \r \t and \xHH for other
// control bytes), so that each result is one line. Times are milliseconds.
//
// Verbs:
//   window [timeout]            waits for the dialog "Pelmora by Vestrand" to show
//   caption                     the dialog's caption
//   pipe-open                   opens \\.\pipe\pelmora as a client of its own,
//                               prints its number
//   pipe-send N HEX             writes the bytes to that client's pipe
//   pipe-close N                closes it
//   field ID                    the text of a control of the dialog
//   fields                      "ID=text" for each settings field 3002-3011
//   wait-field ID TEXT timeout  waits until the control's text is TEXT
//   set-field ID TEXT           sets a control's text (WM_SETTEXT)
//   log-count                   the number of lines in the log pane
//   log-lines                   the log pane's lines, oldest first
//   wait-log TEXT timeout       waits for a log line containing TEXT
//   log-view                    the log pane's view: "count top selected
//                               lines-in-view horizontal-extent"
//   log-select N                selects line N of the log pane (-1: none)
//   text-width TEXT             TEXT's width in the default font of a device
//                               context, in pixels
//   leases                      the lease list's rows, cells joined by \t
//   lease-columns               the lease list's columns: "width\ttitle" each
//   click ID                    posts the button's click command to the dialog
//   key ID VK                   posts a key press (down and up) to a control,
//                               or to the dialog itself when ID is 0
//   popup [timeout]             waits for a pop-up menu to show (class #32768)
//   no-popup ms                 fails if a pop-up menu shows within ms
//   alert-text [timeout]        waits for a box captioned "Pelmora", prints its text
//   alert-ok [timeout]          waits for such a box and presses its OK button
//   alert-rect [timeout]        waits for such a box, prints its outer rectangle
//   no-alert ms                 fails if such a box shows up within ms
//   about-text [timeout] [ID]   waits for the about box, prints control ID (5001)
//   about-ok                    presses the about box's OK button
//   hide                        posts WM_SYSCOMMAND IDM_HIDE_WINDOW (0x1001)
//   tray-notify MOUSE           posts the notification icon's callback message
//                               (WM_APP + 111) with the mouse message MOUSE
//   visible                     1 when the dialog is visible, else 0
//   hide-mark                   1 when "Hide Window" is checked, else 0
//   foreground                  the caption of the foreground window
//   hold-foreground ms          makes a window of its own the foreground one
//                               and keeps it for ms (for the second-start test)
//   rect                        the dialog's outer rectangle: left top right bottom
//   ping [timeout]              how long the dialog takes to answer WM_NULL
//   probe interval duration     pings every interval for duration: "probing",
//                               one line "second N samples S worst W" a second, then
//                               "samples S worst W over100 K timeouts T"
//   command ID CODE             posts WM_COMMAND from control ID with
//                               notification CODE to the dialog
//   close                       posts WM_CLOSE to the dialog
//   windows                     every visible or dialog-class top-level window:
//                               class, caption, visible, and a box's message text
//   text-sizes main|about       each static text, button, edit field and list
//                               view column of the dialog or the about box:
//                               "id class needed-width needed-height
//                               client-width client-height text", tab-separated,
//                               measured in its own font inside the dialog's thread
//   log-widths                  each log line's width in the pane's font, in pixels
//   dpi                         the dialog's DPI awareness and DPI
//   dpi-changed DPI L T R B     sends WM_DPICHANGED with that DPI and rectangle
//   run-detached COMMAND        runs COMMAND with no console and no standard
//                               handles, waits, prints "exit N"
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "operator_pipe/pipe_framing.h"

namespace {

const char kDialogCaption[] = "Pelmora by Vestrand";
const char kServiceShownCaption[] = "Pelmora by Vestrand - the Pelmora service";
const char kServiceGoneCaption[] = "Pelmora by Vestrand - the Pelmora service is gone";
const char kAlertCaption[] = "Pelmora";
const char kAboutCaption[] = "About Pelmora";
const char kDialogClass[] = "#32770";
constexpr int kLogPane = 1100;
constexpr int kLeaseList = 3300;
constexpr int kAboutVersion = 5001;
constexpr UINT kHideWindowCommand = 0x1001;
constexpr UINT kTrayNotify = WM_APP + 111;
constexpr int kFirstField = 3002, kLastField = 3011;

struct Failure {
  std::string why;
};

[[noreturn]] void Fail(const std::string& why) { throw Failure{why}; }

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int Number(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') Fail("not a number: " + text);
  return static_cast<int>(value);
}

// Calls poll until it returns true or timeout ms have passed.
template <typename Poll>
bool WaitFor(int timeout, Poll poll) {
  const double deadline = NowMs() + timeout;
  for (;;) {
    if (poll()) return true;
    if (NowMs() >= deadline) return false;
    Sleep(20);
  }
}

// The main dialog once its controls exist (the window is there a moment
// before them while the dialog is being made).
// It has one of three captions: its own, or that of a dialog that shows
// the Windows service, or has lost it.
HWND FindDialog() {
  for (const char* caption : {kDialogCaption, kServiceShownCaption, kServiceGoneCaption}) {
    HWND dialog = FindWindowA(kDialogClass, caption);
    if (dialog != nullptr && GetDlgItem(dialog, kLeaseList) != nullptr) return dialog;
  }
  return nullptr;
}

HWND Dialog() {
  HWND dialog = FindDialog();
  if (dialog == nullptr) Fail("no window \"Pelmora by Vestrand\"");
  return dialog;
}

HWND Control(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  if (control == nullptr) Fail("no control " + std::to_string(id));
  return control;
}

// WM_GETTEXT, which Wine and Windows carry across processes.
std::string WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    Fail("the window does not answer WM_GETTEXTLENGTH");
  std::vector<char> buffer(length + 2, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000,
                           &copied))
    Fail("the window does not answer WM_GETTEXT");
  return std::string(buffer.data(), copied);
}

std::string FieldText(int id) { return WindowText(Control(Dialog(), id)); }

// The list box keeps Unicode texts; across processes they are asked for as
// such and converted here. LB_GETTEXT copies the whole line, however long:
// the pane may trim its first lines between the two messages, so that line
// i is then a later one, longer than the length asked for. The buffer has
// room for the longest line the pane is given, one the service sends.
std::vector<std::string> LogLines() {
  HWND pane = Control(Dialog(), kLogPane);
  const LRESULT count = SendMessageW(pane, LB_GETCOUNT, 0, 0);
  if (count == LB_ERR) Fail("LB_GETCOUNT failed");
  std::vector<wchar_t> wide(kPipeMostText + 1);
  std::vector<std::string> lines;
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(pane, LB_GETTEXTLEN, i, 0);
    if (length == LB_ERR) break;  // the pane lost lines meanwhile
    if (static_cast<size_t>(length) > kPipeMostText)
      Fail("log line " + std::to_string(i) + " is longer than " +
           std::to_string(kPipeMostText) + " characters");
    const LRESULT got = SendMessageW(pane, LB_GETTEXT, i, reinterpret_cast<LPARAM>(wide.data()));
    if (got == LB_ERR) break;
    std::vector<char> text(4 * (got + 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(got), text.data(),
                        static_cast<int>(text.size()) - 1, nullptr, nullptr);
    lines.emplace_back(text.data());
  }
  return lines;
}

// Memory in the dialog's process, for the list view's messages, which are
// not carried across processes.
class RemoteMemory {
 public:
  RemoteMemory(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                           pid);
    if (process_ == nullptr) Fail("OpenProcess failed: " + std::to_string(GetLastError()));
    address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE,
                              PAGE_READWRITE);
    if (address_ == nullptr) {
      CloseHandle(process_);
      Fail("VirtualAllocEx failed: " + std::to_string(GetLastError()));
    }
  }
  ~RemoteMemory() {
    VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  char* At(size_t offset) const { return static_cast<char*>(address_) + offset; }
  void Write(size_t offset, const void* data, size_t size) {
    SIZE_T done = 0;
    if (!WriteProcessMemory(process_, At(offset), data, size, &done) || done != size)
      Fail("WriteProcessMemory failed");
  }
  void Read(size_t offset, void* data, size_t size) {
    SIZE_T done = 0;
    if (!ReadProcessMemory(process_, At(offset), data, size, &done) || done != size)
      Fail("ReadProcessMemory failed");
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

std::vector<std::vector<std::string>> LeaseRows() {
  HWND list = Control(Dialog(), kLeaseList);
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr int kColumns = 4;
  constexpr size_t kTextSize = 256;
  RemoteMemory memory(list, sizeof(LVITEMA) + kTextSize);
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < count; ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < kColumns; ++column) {
      LVITEMA item = {};
      item.mask = LVIF_TEXT;
      item.iItem = row;
      item.iSubItem = column;
      item.pszText = memory.At(sizeof(LVITEMA));
      item.cchTextMax = kTextSize;
      char text[kTextSize] = {};
      memory.Write(sizeof(LVITEMA), text, sizeof text);
      memory.Write(0, &item, sizeof item);
      SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(memory.At(0)));
      memory.Read(sizeof(LVITEMA), text, sizeof text);
      text[kTextSize - 1] = '\0';
      cells.emplace_back(text);
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> LeaseColumns() {
  HWND list = Control(Dialog(), kLeaseList);
  constexpr size_t kTextSize = 128;
  RemoteMemory memory(list, sizeof(LVCOLUMNA) + kTextSize);
  std::vector<std::string> columns;
  for (int i = 0; i < 16; ++i) {
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = memory.At(sizeof(LVCOLUMNA));
    column.cchTextMax = kTextSize;
    char text[kTextSize] = {};
    memory.Write(sizeof(LVCOLUMNA), text, sizeof text);
    memory.Write(0, &column, sizeof column);
    if (!SendMessageA(list, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(memory.At(0)))) break;
    memory.Read(0, &column, sizeof column);
    memory.Read(sizeof(LVCOLUMNA), text, sizeof text);
    text[kTextSize - 1] = '\0';
    columns.push_back(std::to_string(column.cx) + "\t" + Escape(text));
  }
  return columns;
}

bool PopupShown() {
  HWND popup = FindWindowA("#32768", nullptr);
  return popup != nullptr && IsWindowVisible(popup);
}

// A top-level box of the dialog class with the given caption.
HWND FindBox(const char* caption) { return FindWindowA(kDialogClass, caption); }

HWND WaitBox(const char* caption, int timeout) {
  HWND box = nullptr;
  WaitFor(timeout, [&] {
    box = FindBox(caption);
    return box != nullptr && IsWindowVisible(box);
  });
  if (box == nullptr) Fail(std::string("no box \"") + caption + "\" came");
  return box;
}

// The message text of a message box: its static control that is not the
// icon (Wine and Windows number it 0xFFFF).
std::string AlertText(HWND box) {
  if (HWND text = GetDlgItem(box, 0xFFFF)) return WindowText(text);
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    if (lstrcmpiA(name, "Static") == 0 &&
        (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
      std::string text = WindowText(child);
      if (!text.empty()) return text;
    }
  }
  Fail("the box has no text");
}

void PressOk(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (ok == nullptr) Fail("the box has no OK button");
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

void PressOkAndWait(HWND box) {
  PressOk(box);
  if (!WaitFor(5000, [&] { return !IsWindow(box); })) Fail("the box stayed open");
}

// Menus, fonts and device contexts live in the process that made them, so
// what needs them is asked of gui_hook.dll (see there) inside the thread
// of window, which this program's folder holds. The hook's answer.
LPARAM AskWindowThread(HWND window, WPARAM question) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) Fail("no folder in the program's path");
  lstrcpynA(slash + 1, "gui_hook.dll", static_cast<int>(path + sizeof path - slash - 1));
  HMODULE hookModule = LoadLibraryA(path);
  if (hookModule == nullptr) Fail(std::string("cannot load ") + path);
  auto procedure = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(hookModule, "PelmoraGuiMessageHook")));
  if (procedure == nullptr) Fail("the hook DLL lacks PelmoraGuiMessageHook");
  const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, procedure, hookModule, windowThread);
  if (hook == nullptr) Fail("SetWindowsHookEx failed: " + std::to_string(GetLastError()));
  const UINT query = RegisterWindowMessageA("PelmoraGuiDriverQuery");
  const UINT reply = RegisterWindowMessageA("PelmoraGuiDriverReply");
  MSG message;
  PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  PostMessageA(window, query, question, static_cast<LPARAM>(GetCurrentThreadId()));
  bool answered = false;
  LPARAM answer = 0;
  WaitFor(5000, [&] {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == reply && message.wParam == question) {
        answered = true;
        answer = message.lParam;
      }
    }
    return answered;
  });
  UnhookWindowsHookEx(hook);
  if (!answered) Fail("the window's thread did not answer the query");
  return answer;
}

constexpr WPARAM kQueryHideMark = 1, kQueryTextSize = 2, kQueryHeaderText = 3, kQueryDpi = 4,
                 kQueryListLine = 5;

bool HideMark() {
  const UINT state = static_cast<UINT>(AskWindowThread(Dialog(), kQueryHideMark));
  if (state == static_cast<UINT>(-1)) Fail("the system menu has no entry 0x1001");
  return (state & MF_CHECKED) != 0;
}

std::string SizeText(LPARAM size) {
  return std::to_string(size & 0xFFFF) + " " + std::to_string((size >> 16) & 0xFFFF);
}

std::string ClientSize(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  return std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

// The header of a list view: each column's text, the size it takes in the
// header's font, and the column's width and the header's height.
void PrintHeaderSizes(HWND window, HWND list, int id) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  RECT box = {};
  GetClientRect(header, &box);
  const std::vector<std::string> columns = LeaseColumns();
  for (int i = 0; i < count && i < static_cast<int>(columns.size()); ++i) {
    const LPARAM size = AskWindowThread(window, kQueryHeaderText | (i << 24) | (id << 8));
    const std::string& column = columns[i];
    Print(std::to_string(id) + ":" + std::to_string(i) + "\tHeader\t" + SizeText(size) + "\t" +
          column.substr(0, column.find('\t')) + " " + std::to_string(box.bottom - box.top) +
          "\t" + column.substr(column.find('\t') + 1));
  }
}

// Each static text, button, edit field and list view column of window:
// "id class, the size its text takes in its font (width height), its
// client size, its text", for the tests that nothing is clipped.
void PrintTextSizes(HWND window) {
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    const int id = GetDlgCtrlID(child);
    if (lstrcmpiA(name, "SysListView32") == 0) {
      PrintHeaderSizes(window, child, id);
      continue;
    }
    if (lstrcmpiA(name, "Static") != 0 && lstrcmpiA(name, "Button") != 0 &&
        lstrcmpiA(name, "Edit") != 0)
      continue;
    if ((GetWindowLongA(child, GWL_STYLE) & ES_MULTILINE) != 0 && lstrcmpiA(name, "Edit") == 0)
      continue;  // a multi-line field wraps its text
    const LPARAM size = AskWindowThread(window, kQueryTextSize | (static_cast<WPARAM>(id) << 8));
    Print(std::to_string(id) + "\t" + name + "\t" + SizeText(size) + "\t" + ClientSize(child) +
          "\t" + Escape(WindowText(child)));
  }
}

// WM_DPICHANGED as Windows sends it when the dialog moves to a monitor of
// another DPI: the new DPI, and a pointer to the rectangle suggested,
// written into the dialog's process.
void SendDpiChanged(HWND dialog, int dpi, const RECT& suggested) {
  RemoteMemory memory(dialog, sizeof suggested);
  memory.Write(0, &suggested, sizeof suggested);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                           reinterpret_cast<LPARAM>(memory.At(0)), SMTO_ABORTIFHUNG, 5000,
                           &result))
    Fail("the dialog does not answer WM_DPICHANGED");
}

// Runs a program as cmd starts a GUI program: no console and no standard
// handles of its own, so that what it prints goes to this program's
// console only if it attaches to it. Its exit code.
DWORD RunDetached(const std::string& commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process))
    Fail("CreateProcess failed: " + std::to_string(GetLastError()));
  CloseHandle(process.hThread);
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (waited != WAIT_OBJECT_0) Fail("the program did not end within 60 s");
  return code;
}

double Ping(HWND dialog, int timeout) {
  const double start = NowMs();
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout),
                           &result))
    return -1;
  return NowMs() - start;
}

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c, d);
  return line;
}

void Probe(int interval, int duration) {
  HWND dialog = Dialog();
  const double start = NowMs();
  double worst = 0, secondWorst = 0;
  long samples = 0, secondSamples = 0, over = 0, timeouts = 0;
  int second = 0;
  Print("probing");
  std::fflush(stdout);
  while (NowMs() - start < duration) {
    const double begun = NowMs();
    const double latency = Ping(dialog, 2000);
    ++samples;
    ++secondSamples;
    if (latency < 0) {
      ++timeouts;
      secondWorst = 2000;
      worst = 2000;
    } else {
      if (latency > worst) worst = latency;
      if (latency > secondWorst) secondWorst = latency;
      if (latency > 100) ++over;
    }
    if (NowMs() - start >= 1000.0 * (second + 1)) {
      Print(Format("second %.0f samples %.0f worst %.1f", second + 1, secondSamples,
                   secondWorst));
      std::fflush(stdout);
      ++second;
      secondSamples = 0;
      secondWorst = 0;
    }
    const double spent = NowMs() - begun;
    if (spent < interval) Sleep(static_cast<DWORD>(interval - spent));
  }
  Print(Format("samples %.0f worst %.1f over100 %.0f timeouts %.0f", samples, worst, over,
               timeouts));
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// A window of the driver's own that takes the foreground for ms.
void HoldForeground(int ms) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "PelmoraGuiDriverWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Pelmora GUI driver",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 400, 300, 200, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) Fail("CreateWindowEx failed");
  SetForegroundWindow(window);
  Print("holding");
  std::fflush(stdout);
  const double end = NowMs() + ms;
  while (NowMs() < end) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  DestroyWindow(window);
}

BOOL CALLBACK ListWindow(HWND window, LPARAM) {
  char name[64] = {}, caption[256] = {};
  GetClassNameA(window, name, sizeof name);
  GetWindowTextA(window, caption, sizeof caption);
  const bool visible = IsWindowVisible(window);
  if (!visible && std::strcmp(name, kDialogClass) != 0) return TRUE;
  std::string line = Escape(name) + "\t" + Escape(caption) + "\t" + (visible ? "1" : "0");
  if (HWND text = GetDlgItem(window, 0xFFFF)) line += "\t" + Escape(WindowText(text));
  Print(line);
  return TRUE;
}

void PrintRect(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) Fail("GetWindowRect failed");
  Print(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
        " " + std::to_string(r.bottom));
}

std::string Arg(const std::vector<std::string>& args, size_t i) {
  if (i >= args.size()) Fail("missing argument " + std::to_string(i));
  return args[i];
}

int OptionalNumber(const std::vector<std::string>& args, size_t i, int otherwise) {
  return i < args.size() ? Number(args[i]) : otherwise;
}

void ClickButton(int id) {
  HWND dialog = Dialog();
  HWND button = Control(dialog, id);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// The pipe clients opened by pipe-open, which read nothing the service
// sends: a hostile window, driven one write at a time.
std::vector<HANDLE> PipeClients;

HANDLE PipeClient(const std::string& number) {
  const size_t n = static_cast<size_t>(Number(number));
  if (n >= PipeClients.size() || PipeClients[n] == INVALID_HANDLE_VALUE)
    Fail("no pipe client " + number);
  return PipeClients[n];
}

void PipeSend(HANDLE pipe, const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  DWORD written = 0;
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    Fail("the pipe took " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
         " bytes, error " + std::to_string(GetLastError()));
}

void Run(const std::vector<std::string>& args) {
  const std::string verb = Arg(args, 0);
  if (verb == "window") {
    HWND dialog = nullptr;
    WaitFor(OptionalNumber(args, 1, 10000),
            [&] { return (dialog = FindDialog()) != nullptr && IsWindowVisible(dialog); });
    if (dialog == nullptr) Fail("no window \"Pelmora by Vestrand\" came");
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(dialog));
    Print(handle);
  } else if (verb == "caption") {
    char caption[256] = "";
    GetWindowTextA(Dialog(), caption, sizeof caption);
    Print(Escape(caption));
  } else if (verb == "pipe-open") {
    const char name[] = "\\\\.\\pipe\\pelmora";
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Every instance may be taken a moment, until the service makes the next.
    for (int tries = 0; pipe == INVALID_HANDLE_VALUE && tries < 2; ++tries) {
      pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
        WaitNamedPipeA(name, 5000);
    }
    if (pipe == INVALID_HANDLE_VALUE)
      Fail("the pipe does not open, error " + std::to_string(GetLastError()));
    PipeClients.push_back(pipe);
    Print(std::to_string(PipeClients.size() - 1));
  } else if (verb == "pipe-send") {
    PipeSend(PipeClient(Arg(args, 1)), Arg(args, 2));
  } else if (verb == "pipe-close") {
    HANDLE pipe = PipeClient(Arg(args, 1));
    CloseHandle(pipe);
    PipeClients[static_cast<size_t>(Number(Arg(args, 1)))] = INVALID_HANDLE_VALUE;
  } else if (verb == "field") {
    Print(Escape(FieldText(Number(Arg(args, 1)))));
  } else if (verb == "fields") {
    for (int id = kFirstField; id <= kLastField; ++id)
      if (GetDlgItem(Dialog(), id) != nullptr)
        Print(std::to_string(id) + "=" + Escape(FieldText(id)));
  } else if (verb == "wait-field") {
    const int id = Number(Arg(args, 1));
    const std::string wanted = Arg(args, 2);
    std::string seen;
    if (!WaitFor(Number(Arg(args, 3)), [&] { return (seen = FieldText(id)) == wanted; }))
      Fail("field " + std::to_string(id) + " shows \"" + Escape(seen) + "\"");
  } else if (verb == "set-field") {
    const std::string text = args.size() > 2 ? args[2] : "";
    HWND field = Control(Dialog(), Number(Arg(args, 1)));
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG, 5000, &result) ||
        !result)
      Fail("WM_SETTEXT failed");
  } else if (verb == "log-count") {
    Print(std::to_string(SendMessageA(Control(Dialog(), kLogPane), LB_GETCOUNT, 0, 0)));
  } else if (verb == "log-lines") {
    for (const std::string& line : LogLines()) Print(Escape(line));
  } else if (verb == "wait-log") {
    const std::string wanted = Arg(args, 1);
    if (!WaitFor(Number(Arg(args, 2)), [&] {
          for (const std::string& line : LogLines())
            if (line.find(wanted) != std::string::npos) return true;
          return false;
        }))
      Fail("no log line contains \"" + Escape(wanted) + "\"");
  } else if (verb == "log-view") {
    HWND pane = Control(Dialog(), kLogPane);
    RECT client;
    GetClientRect(pane, &client);
    const LRESULT itemHeight = SendMessageA(pane, LB_GETITEMHEIGHT, 0, 0);
    Print(std::to_string(SendMessageA(pane, LB_GETCOUNT, 0, 0)) + " " +
          std::to_string(SendMessageA(pane, LB_GETTOPINDEX, 0, 0)) + " " +
          std::to_string(SendMessageA(pane, LB_GETCURSEL, 0, 0)) + " " +
          std::to_string(itemHeight > 0 ? (client.bottom - client.top) / itemHeight : 0) + " " +
          std::to_string(SendMessageA(pane, LB_GETHORIZONTALEXTENT, 0, 0)));
  } else if (verb == "log-select") {
    SendMessageA(Control(Dialog(), kLogPane), LB_SETCURSEL,
                 static_cast<WPARAM>(Number(Arg(args, 1))), 0);
  } else if (verb == "text-width") {
    const std::string text = args.size() > 1 ? args[1] : "";
    HDC context = CreateCompatibleDC(nullptr);
    SIZE size = {0, 0};
    GetTextExtentPoint32A(context, text.c_str(), static_cast<int>(text.size()), &size);
    DeleteDC(context);
    Print(std::to_string(size.cx));
  } else if (verb == "leases") {
    for (const auto& row : LeaseRows()) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + Escape(row[i]);
      Print(line);
    }
  } else if (verb == "lease-columns") {
    for (const std::string& column : LeaseColumns()) Print(column);
  } else if (verb == "click") {
    ClickButton(Number(Arg(args, 1)));
  } else if (verb == "key") {
    const int id = Number(Arg(args, 1));
    HWND control = id == 0 ? Dialog() : Control(Dialog(), id);
    const WPARAM key = static_cast<WPARAM>(Number(Arg(args, 2)));
    const UINT scan = MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    PostMessageA(control, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageA(control, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (3LL << 30));
  } else if (verb == "popup") {
    if (!WaitFor(OptionalNumber(args, 1, 10000), [] { return PopupShown(); }))
      Fail("no pop-up menu came");
  } else if (verb == "no-popup") {
    if (WaitFor(Number(Arg(args, 1)), [] { return PopupShown(); })) Fail("a pop-up menu came");
  } else if (verb == "alert-text") {
    Print(Escape(AlertText(WaitBox(kAlertCaption, OptionalNumber(args, 1, 10000)))));
  } else if (verb == "alert-ok") {
    HWND box = WaitBox(kAlertCaption, OptionalNumber(args, 1, 10000));
    Print(Escape(AlertText(box)));
    PressOkAndWait(box);
  } else if (verb == "no-alert") {
    HWND box = nullptr;
    if (WaitFor(Number(Arg(args, 1)), [&] { return (box = FindBox(kAlertCaption)) != nullptr; }))
      Fail("a box came: " + Escape(AlertText(box)));
  } else if (verb == "about-text") {
    HWND box = WaitBox(kAboutCaption, OptionalNumber(args, 1, 10000));
    Print(Escape(WindowText(Control(box, OptionalNumber(args, 2, kAboutVersion)))));
  } else if (verb == "about-ok") {
    HWND box = FindBox(kAboutCaption);
    if (box == nullptr) Fail("no about box");
    PressOkAndWait(box);
  } else if (verb == "hide") {
    PostMessageA(Dialog(), WM_SYSCOMMAND, kHideWindowCommand, 0);
  } else if (verb == "tray-notify") {
    PostMessageA(Dialog(), kTrayNotify, 0x7C6B7241, Number(Arg(args, 1)));
  } else if (verb == "visible") {
    Print(IsWindowVisible(Dialog()) ? "1" : "0");
  } else if (verb == "hide-mark") {
    Print(HideMark() ? "1" : "0");
  } else if (verb == "foreground") {
    HWND window = GetForegroundWindow();
    Print(window != nullptr ? Escape(WindowText(window)) : "");
  } else if (verb == "hold-foreground") {
    HoldForeground(Number(Arg(args, 1)));
  } else if (verb == "rect") {
    PrintRect(Dialog());
  } else if (verb == "alert-rect") {
    PrintRect(WaitBox(kAlertCaption, OptionalNumber(args, 1, 10000)));
  } else if (verb == "ping") {
    const double latency = Ping(Dialog(), OptionalNumber(args, 1, 5000));
    if (latency < 0) Fail("the dialog did not answer");
    Print(Format("%.2f", latency));
  } else if (verb == "probe") {
    Probe(Number(Arg(args, 1)), Number(Arg(args, 2)));
  } else if (verb == "windows") {
    EnumWindows(ListWindow, 0);
  } else if (verb == "command") {
    HWND dialog = Dialog();
    const int id = Number(Arg(args, 1));
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, Number(Arg(args, 2))),
                 reinterpret_cast<LPARAM>(Control(dialog, id)));
  } else if (verb == "close") {
    PostMessageA(Dialog(), WM_CLOSE, 0, 0);
  } else if (verb == "text-sizes") {
    PrintTextSizes(Arg(args, 1) == "about" ? WaitBox(kAboutCaption, 5000) : Dialog());
  } else if (verb == "log-widths") {
    HWND dialog = Dialog();
    const LRESULT count = SendMessageA(Control(dialog, kLogPane), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
      Print(std::to_string(AskWindowThread(dialog, kQueryListLine | (i << 24) |
                                                       (kLogPane << 8)) & 0xFFFF));
  } else if (verb == "dpi") {
    const LPARAM answer = AskWindowThread(Dialog(), kQueryDpi);
    Print(std::to_string(answer & 0xFFFF) + " " + std::to_string((answer >> 16) & 0xFFFF));
  } else if (verb == "dpi-changed") {
    const RECT suggested = {Number(Arg(args, 2)), Number(Arg(args, 3)), Number(Arg(args, 4)),
                            Number(Arg(args, 5))};
    SendDpiChanged(Dialog(), Number(Arg(args, 1)), suggested);
  } else if (verb == "run-detached") {
    Print("exit " + std::to_string(RunDetached(Arg(args, 1))));
  } else {
    Fail("unknown verb " + verb);
  }
}

// Runs one verb and prints its status line; true when it succeeded.
bool RunAndReport(const std::vector<std::string>& args) {
  bool ok = true;
  try {
    Run(args);
    Print("OK");
  } catch (const Failure& failure) {
    Print("ERROR " + Escape(failure.why));
    ok = false;
  }
  std::fflush(stdout);
  return ok;
}

// A line of "serve": words split at blanks; a word may be put in double
// quotes to hold blanks, and \" \\ \n \t inside quotes stand for themselves.
std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char next = line[++i];
          word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
          word += line[i];
        }
      }
      ++i;  // the closing quote
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\r') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: gui_driver VERB [ARGS...] | serve\n");
    return 2;
  }
  if (args[0] != "serve") return RunAndReport(args) ? 0 : 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> words = SplitLine(line);
    if (words.empty()) continue;
    if (words[0] == "quit") break;
    RunAndReport(words);
  }
  return 0;
}
