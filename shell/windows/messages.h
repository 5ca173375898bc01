// Private window messages and fixed names of the Windows program.
#pragma once

#include <windows.h>

// Posted by the main dialog to itself when its initialisation is done.
constexpr UINT MSG_DIALOG_START = WM_APP + 101;
// The notification-area icon's callback; lParam is the mouse message.
constexpr UINT MSG_TRAY_NOTIFY = WM_APP + 111;
// The service window's two start-up steps, one second apart.
constexpr UINT MSG_SERVICE_PREPARE = WM_APP + 300;
constexpr UINT MSG_SERVICE_START = WM_APP + 301;
// The lease list's hide-and-show repaint.
constexpr UINT MSG_LIST_HIDE = WM_USER + 10;
constexpr UINT MSG_LIST_SHOW = WM_USER + 11;

// The system-menu entry that hides the dialog to the notification area.
constexpr UINT IDM_HIDE_WINDOW = 0x1001;
// The notification-area icon's identifier.
constexpr UINT TRAY_ICON_ID = 0x7C6B7241;

extern const char kDialogCaption[];       // "Pelmora by Vestrand"
// The dialog's caption while it shows the service, and once it has gone.
extern const char kServiceShownCaption[];  // "Pelmora by Vestrand - the Pelmora service"
extern const char kServiceGoneCaption[];   // "... - the Pelmora service is gone"
extern const char kServiceWindowClass[];  // "PelmoraBackGround"
