// The settings form of the main dialog: reading, testing and saving it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The address in a field (network order); 0 for an empty field or 0.0.0.0.
// With warn set, a field that holds 0 or no address at all is warned about
// as a bad format and read as 0.
uint32_t ReadAddressField(WindowHandle dialog, int control, const char* name,
                          bool warn);

// Reads and tests the form, adjusts the lease table to a changed pool size,
// replaces the live settings and writes every value to the store. 0 when the
// form was refused (no pool start or mask, a pool size that is no whole
// number the pool can hold or whose table cannot be had, an extra option no
// reply can carry), with nothing changed, and 0 too when the store could not
// be written, with an alert that says where; else 1.
int SaveSettingsFromForm(WindowHandle window);

// A command forwarded to the service window: the Save button saves the form
// and confirms it. Always 0.
int SaveCommand(WindowHandle window, uintptr_t command, intptr_t extra);
