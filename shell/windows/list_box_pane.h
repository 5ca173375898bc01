// The log pane as a Win32 list box; the main dialog owns one.
#pragma once

#include <windows.h>

#include "service/event_log.h"

class ListBoxPane : public LogPane {
 public:
  void Attach(HWND listBox) { listBox_ = listBox; }
  // Empties the pane (the "Clear Log" button).
  void Clear();

  int CountLines() override;
  void DeleteFirstLine() override;
  bool AddLine(const char* text) override;
  int MeasureWidth(const char* text) override;
  void SetHorizontalExtent(int pixels) override;
  int SelectedLine() override;
  void SetTopLine(int index) override;

 private:
  HWND listBox_ = nullptr;
};
