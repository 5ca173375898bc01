// The lease list: list view 3300 of the main dialog, four columns, highest
// address on top. Its rows are drawn from a copy of the lease table that is
// taken anew after each change, so that a change costs the service thread
// one message however many leases there are.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "core/lease_list.h"
#include "leases/lease_table.h"
#include "operator_pipe/pipe_framing.h"

// What the list draws from: a copy of the lease table, or the service's
// rows when the dialog shows the service, with the newest list it sent,
// which waits for the timer. The dialog keeps one.
struct LeaseListRows {
  WNDPROC previousListProc = nullptr;  // of the list view, before its subclass
  std::vector<LeaseEntry> rows;        // the copy the rows are drawn from
  bool copyDue = false;
  bool showsService = false;
  std::vector<PipeLeaseRow> serviceRows;
  std::vector<PipeLeaseRow> sentRows;
};

// Sets the report view, the columns and the repaint subclass. count.
// The columns' widths, given at 96 DPI, are scaled to the list's DPI.
int SetupLeaseListView(HWND listView, const LeaseListColumn* columns, int count,
                       DWORD extendedStyle);
// The columns' widths at another DPI.
void SetLeaseColumnWidths(HWND listView, const LeaseListColumn* columns, int count,
                          UINT dpi);
void SetListViewStyle(HWND listView, DWORD view, DWORD extendedStyle);

// The dialog's side: the table changed; a copy is due.
void LeaseListChanged(HWND dialog);
// The dialog's timer for the copy: takes it when the service is free, or
// shows the rows the service sent last.
void LeaseListCopyTimer(HWND dialog);
constexpr UINT_PTR kLeaseCopyTimer = 3301;
// The dialog that shows the service: its rows, as the pipe carried them,
// take the place of the copy of a table, on the copy's timer.
void ShowServiceLeases(HWND dialog, std::vector<PipeLeaseRow> rows);
// Fills the text of one cell the list view of dialog asks for.
void LeaseListCellText(HWND dialog, NMLVDISPINFOA* cell);
