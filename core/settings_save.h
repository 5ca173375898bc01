// The Save button: the form read and tested, the lease table fitted to a
// changed pool size, the settings put in force and written to the store.
#pragma once

#include <cstdint>

#include "base/operator_window.h"
#include "service/service_state.h"

// Reads and tests the form, adjusts state's lease table to a changed pool
// size, replaces the settings in force and writes every value to the store.
// 0 when the form was refused (no pool start or mask, a pool size that is
// no whole number the pool can hold or whose table cannot be had, an extra
// option no reply can carry), with nothing changed, and 0 too when the
// store could not be written, with an alert that says where; else 1.
int SaveSettingsFromForm(OperatorWindow& window, ServiceState& state);

// A command forwarded to the service window: the Save button saves the form
// and confirms it. Always 0.
int SaveCommand(OperatorWindow& window, ServiceState& state, uintptr_t command, intptr_t extra);
