// The settings form in the main dialog: which control shows each field,
// the form read from the controls for a Save and shown in them after a
// start, and which command is the Save button's.
#pragma once

#include <windows.h>

#include "config/form_fields.h"

// Sets the text of each field's control in dialog.
void ShowFormInDialog(HWND dialog, const SettingsForm& form);

// The text of each field's control in dialog.
SettingsForm FormOfDialog(HWND dialog);

// Whether a WM_COMMAND's wParam is the Save button's: the low 16 bits name
// the control, the high ones how it was used.
bool IsSaveCommand(WPARAM command);
