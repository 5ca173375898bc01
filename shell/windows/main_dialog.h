// The main dialog (template 101): settings form, log, lease list, buttons,
// its notification-area icon and its "Hide Window" system-menu entry.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                LPARAM lParam);

// Runs a dialog template modally; the value it ended with.
INT_PTR RunModalDialog(HWND owner, int templateId, DLGPROC dialogProc,
                       LPARAM initParam, HINSTANCE instance);
