// The log pane as a Win32 list box; the main dialog owns one.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/event_log.h"

class ListBoxPane : public LogPane {
 public:
  ~ListBoxPane() override;
  // The pane and the dialog whose timer repaints it.
  void Attach(HWND dialog, HWND listBox);
  // Empties the pane (the "Clear Log" button).
  void Clear();
  // Shows lines the way the log does, scrolling once after the last.
  // Painting waits until the lines of a burst are in: repainting a list
  // box after every change costs milliseconds, far more than the change.
  void Show(const std::vector<std::string>& lines);
  // The repaint timer: paints the pane as it now is.
  void Repaint();
  static constexpr UINT_PTR kRepaintTimer = 1101;

  int CountLines() override;
  void DeleteFirstLine() override;
  bool AddLine(const char* text) override;
  int MeasureWidth(const char* text) override;
  void SetHorizontalExtent(int pixels) override;
  int SelectedLine() override;
  void SetTopLine(int index) override;

 private:
  HWND dialog_ = nullptr;
  HWND listBox_ = nullptr;
  // A context with the default font, kept for measuring.
  HDC measuring_ = nullptr;
  bool paintPending_ = false;
  int extent_ = -1;  // the scrollable width last set
};
