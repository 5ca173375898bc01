// The log pane's operations on the list box, for the main dialog.
#include "shell/windows/list_box_pane.h"

#include <cstring>

void ListBoxPane::Clear() {
  SendMessageA(listBox_, LB_RESETCONTENT, 0, 0);
  ForgetWidths();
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

// Measured in the list box's default device-context font, as the pane's
// scrollable width has always been.
int ListBoxPane::MeasureWidth(const char* text) {
  HDC context = GetDC(listBox_);
  if (context == nullptr) return 0;
  SIZE size = {0, 0};
  GetTextExtentPoint32A(context, text, static_cast<int>(std::strlen(text)), &size);
  POINT extent = {size.cx, size.cy};
  LPtoDP(context, &extent, 1);
  ReleaseDC(listBox_, context);
  return extent.x;
}

void ListBoxPane::SetHorizontalExtent(int pixels) {
  SendMessageA(listBox_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(pixels), 0);
}

int ListBoxPane::SelectedLine() {
  return static_cast<int>(SendMessageA(listBox_, LB_GETCURSEL, 0, 0));
}

void ListBoxPane::SetTopLine(int index) {
  SendMessageA(listBox_, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}
