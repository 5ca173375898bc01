// The lease list view, for the main dialog and the service window.
#include "shell/windows/lease_list_view.h"

#include <vector>

#include "base/text.h"
#include "resources/resource_ids.h"
#include "service/service_lock.h"
#include "shell/windows/main_dialog.h"
#include "shell/windows/messages.h"
#include "shell/windows/window_dpi.h"

namespace {

constexpr UINT kCopyDelayMs = 100;
constexpr UINT kRepaintDelayMs = 10;

// The rows of the dialog above the list view.
LeaseListRows& RowsOf(HWND dialog) { return ProgramOf(dialog).leaseList; }

// A background erase while the list has the focus is followed by hiding
// and showing it again, which repaints it whole.
LRESULT CALLBACK LeaseListSubclassProc(HWND list, UINT message, WPARAM wParam,
                                       LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      if (GetFocus() == list) SetTimer(list, MSG_LIST_HIDE, kRepaintDelayMs, nullptr);
      break;
    case WM_TIMER:
      KillTimer(list, wParam);
      PostMessageA(list, static_cast<UINT>(wParam), 0, 0);
      break;
    case MSG_LIST_HIDE:
      ShowWindow(list, SW_HIDE);
      SetTimer(list, MSG_LIST_SHOW, kRepaintDelayMs, nullptr);
      break;
    case MSG_LIST_SHOW:
      ShowWindow(list, SW_SHOW);
      break;
  }
  return CallWindowProcA(RowsOf(GetParent(list)).previousListProc, list, message, wParam,
                         lParam);
}

// Copies the table when no request is being handled; false when busy.
bool TryCopyTable(const LeaseTable& table, LeaseListRows& list) {
  if (!TryLockService()) return false;
  list.rows = LeaseListSnapshot(table);
  UnlockService();
  return true;
}

}  // namespace

void SetListViewStyle(HWND listView, DWORD view, DWORD extendedStyle) {
  const LONG_PTR style = GetWindowLongPtrA(listView, GWL_STYLE);
  if ((style & LVS_TYPEMASK) != static_cast<LONG_PTR>(view))
    SetWindowLongPtrA(listView, GWL_STYLE, (style & ~LVS_TYPEMASK) | view);
  const LRESULT extended = SendMessageA(listView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  SendMessageA(listView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               static_cast<LPARAM>(extended | extendedStyle));
}

int SetupLeaseListView(HWND listView, const LeaseListColumn* columns, int count,
                       DWORD extendedStyle) {
  SetListViewStyle(listView, LVS_REPORT, extendedStyle);
  RowsOf(GetParent(listView)).previousListProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      listView, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LeaseListSubclassProc)));
  const UINT dpi = WindowDpi(listView);
  for (int i = 0; i < count; ++i) {
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = columns[i].format;
    column.cx = ScaledToDpi(columns[i].width, dpi);
    column.pszText = const_cast<char*>(columns[i].title);
    column.iSubItem = i;
    SendMessageA(listView, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&column));
  }
  return count;
}

void SetLeaseColumnWidths(HWND listView, const LeaseListColumn* columns, int count,
                          UINT dpi) {
  for (int i = 0; i < count; ++i)
    SendMessageA(listView, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                 ScaledToDpi(columns[i].width, dpi));
}

void LeaseListChanged(HWND dialog) {
  LeaseListRows& list = RowsOf(dialog);
  if (list.copyDue) return;  // one copy serves a burst of changes
  list.copyDue = true;
  SetTimer(dialog, kLeaseCopyTimer, kCopyDelayMs, nullptr);
}

namespace {

// The list has count rows, drawn anew. A new count invalidates nothing
// by itself: the one invalidation below repaints the rows once.
void RedrawRows(HWND dialog, size_t count) {
  HWND list = GetDlgItem(dialog, IDC_LEASE_LIST);
  if (SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) != static_cast<LRESULT>(count))
    SendMessageA(list, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
  InvalidateRect(list, nullptr, FALSE);
}

}  // namespace

void LeaseListCopyTimer(HWND dialog) {
  LeaseListRows& list = RowsOf(dialog);
  if (list.showsService) {
    list.serviceRows.swap(list.sentRows);
    list.sentRows.clear();
  } else if (!TryCopyTable(ProgramOf(dialog).core.state.leases, list)) {
    return;  // the timer tries again
  }
  KillTimer(dialog, kLeaseCopyTimer);
  list.copyDue = false;
  RedrawRows(dialog, list.showsService ? list.serviceRows.size() : list.rows.size());
}

// The rows are shown on the copy's timer, not at once: a new count costs
// the list tens of milliseconds under Wine while the service is busy, so
// it has a turn of the dialog's own, apart from the log lines that came
// with the list.
void ShowServiceLeases(HWND dialog, std::vector<PipeLeaseRow> rows) {
  LeaseListRows& list = RowsOf(dialog);
  list.showsService = true;
  list.sentRows = std::move(rows);
  LeaseListChanged(dialog);
}

void LeaseListCellText(HWND dialog, NMLVDISPINFOA* cell) {
  const LeaseListRows& list = RowsOf(dialog);
  LVITEMA& item = cell->item;
  if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0)
    return;
  item.pszText[0] = '\0';
  const size_t count = list.showsService ? list.serviceRows.size() : list.rows.size();
  if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= count || item.iSubItem < 0 ||
      item.iSubItem > 3)
    return;
  if (list.showsService) {
    CopyText(item.pszText, static_cast<uint32_t>(item.cchTextMax),
             list.serviceRows[static_cast<size_t>(item.iItem)].cells[item.iSubItem]);
    return;
  }
  const LeaseListRow row = FormatLeaseRow(list.rows[static_cast<size_t>(item.iItem)]);
  CopyText(item.pszText, static_cast<uint32_t>(item.cchTextMax), row.cells[item.iSubItem]);
}
