// The main dialog (template 101): settings form, log, lease list, buttons,
// its notification-area icon and its "Hide Window" system-menu entry.
#pragma once

#include <windows.h>

#include "shell/windows/hand_over.h"

// The dialog's init parameter is the DialogWindow that the program gives
// the core; the dialog keeps it.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                LPARAM lParam);

// The operator window of the main dialog.
DialogWindow& DialogWindowOf(HWND dialog);

// Runs a dialog template modally; the value it ended with.
INT_PTR RunModalDialog(HWND owner, int templateId, DLGPROC dialogProc,
                       LPARAM initParam, HINSTANCE instance);
