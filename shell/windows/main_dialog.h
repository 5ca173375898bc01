// The main dialog (template 101): settings form, log, lease list, buttons,
// its notification-area icon and its "Hide Window" system-menu entry.
#pragma once

#include <windows.h>

#include "core/pelmora_core.h"
#include "shell/windows/hand_over.h"
#include "shell/windows/lease_list_view.h"
#include "shell/windows/list_box_pane.h"
#include "shell/windows/service_view.h"

// What the dialog runs: the core, and the operator window it is given; or,
// while the Windows service runs, its view of that service. With the
// dialog's own state: its icon, its log pane, the lease list's rows and
// whether it has shut down.
struct DialogProgram {
  DialogWindow window;
  PelmoraCore core{window};
  ServiceView view;
  HICON icon = nullptr;
  ListBoxPane logPane;
  LeaseListRows leaseList;
  bool shutDown = false;
};

// The dialog's init parameter is the program it runs; the dialog keeps it.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                LPARAM lParam);

// The program that the main dialog runs.
DialogProgram& ProgramOf(HWND dialog);

// Runs a dialog template modally; the value it ended with.
INT_PTR RunModalDialog(HWND owner, int templateId, DLGPROC dialogProc,
                       LPARAM initParam, HINSTANCE instance);
