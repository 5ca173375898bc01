// The hidden service window: brings the DHCP service up in two steps one
// second apart, takes the Save button's command, and closes the service.
#pragma once

#include <windows.h>

HWND CreateServiceWindow(HWND parent, UINT startMessage, WNDPROC windowProc,
                         const char* className);
LRESULT CALLBACK ServiceWindowProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);
