// The settings form of the main dialog: reading and testing it, and
// writing what it holds.
#pragma once

#include <cstdint>

#include "base/operator_window.h"
#include "config/settings.h"

// The address in a field (network order); 0 for an empty field or 0.0.0.0.
// With warn set, a field that holds 0 or no address at all is warned about
// as a bad format and read as 0.
uint32_t ReadAddressField(WindowHandle dialog, int control, const char* name,
                          bool warn);

// Reads the form into a new record and tests it; the fields the form does
// not show (the lease time, extra options 2 to 10) keep their live values.
// False, after the warning that says why where there is one, when the form
// is refused: no pool start or mask, a pool size that is no whole number
// the pool can hold, an extra option that no reply can carry.
bool ReadSettingsForm(WindowHandle window, DhcpSettings* settings);

// Writes every persisted value of the record to the store in one save;
// false when the store did not take them all.
bool WriteSettingsRecord(const DhcpSettings& settings);
