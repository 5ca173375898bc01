// The log pane's operations on the list box, for the main dialog.
#include "shell/windows/list_box_pane.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kRepaintDelayMs = 50;

// A text's width in the font of a device context, in device units.
int WidthIn(HDC context, const char* text) {
  SIZE size = {0, 0};
  GetTextExtentPoint32A(context, text, static_cast<int>(std::strlen(text)), &size);
  POINT extent = {size.cx, size.cy};
  LPtoDP(context, &extent, 1);
  return extent.x;
}

}  // namespace

ListBoxPane::~ListBoxPane() {
  if (measuring_ != nullptr) DeleteDC(measuring_);
}

void ListBoxPane::Attach(HWND dialog, HWND listBox) {
  dialog_ = dialog;
  listBox_ = listBox;
}

void ListBoxPane::Show(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  if (!paintPending_) {
    paintPending_ = true;
    SendMessageA(listBox_, WM_SETREDRAW, FALSE, 0);
    SetTimer(dialog_, kRepaintTimer, kRepaintDelayMs, nullptr);
  }
  ShowLogLines(*this, lines);
}

void ListBoxPane::Repaint() {
  KillTimer(dialog_, kRepaintTimer);
  paintPending_ = false;
  SendMessageA(listBox_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(listBox_, nullptr, TRUE);
}

void ListBoxPane::Clear() {
  SendMessageA(listBox_, LB_RESETCONTENT, 0, 0);
  ForgetWidths();
  extent_ = -1;
}

int ListBoxPane::CountLines() {
  return static_cast<int>(SendMessageA(listBox_, LB_GETCOUNT, 0, 0));
}

void ListBoxPane::DeleteFirstLine() { SendMessageA(listBox_, LB_DELETESTRING, 0, 0); }

bool ListBoxPane::AddLine(const char* text) {
  const LRESULT added =
      SendMessageA(listBox_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  return added != LB_ERR && added != LB_ERRSPACE;
}

// Measured in the default font of a device context, as the pane's
// scrollable width has always been; but that font does not grow with the
// DPI, and the pane's own does: never less than the pane's font takes, with
// the tenth back that the log takes off the widest line.
int ListBoxPane::MeasureWidth(const char* text) {
  if (measuring_ == nullptr) measuring_ = CreateCompatibleDC(nullptr);
  if (measuring_ == nullptr) return 0;
  const int inDefaultFont = WidthIn(measuring_, text);
  HGDIOBJ paneFont = reinterpret_cast<HGDIOBJ>(SendMessageA(listBox_, WM_GETFONT, 0, 0));
  if (paneFont == nullptr) return inDefaultFont;
  HGDIOBJ defaultFont = SelectObject(measuring_, paneFont);
  const int inPaneFont = WidthIn(measuring_, text);
  SelectObject(measuring_, defaultFont);
  return std::max(inDefaultFont, (inPaneFont * 10 + 8) / 9);
}

// The scroll bar is touched only when the width changes.
void ListBoxPane::SetHorizontalExtent(int pixels) {
  if (pixels == extent_) return;
  extent_ = pixels;
  SendMessageA(listBox_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(pixels), 0);
}

int ListBoxPane::SelectedLine() {
  return static_cast<int>(SendMessageA(listBox_, LB_GETCURSEL, 0, 0));
}

void ListBoxPane::SetTopLine(int index) {
  SendMessageA(listBox_, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}
