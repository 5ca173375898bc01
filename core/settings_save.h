// The Save button: the form read and tested, the lease table fitted to a
// changed pool size, the settings put in force and written to the store.
// A service that reads its stores again puts their settings in force the
// same way (core/settings_reload.h).
#pragma once

#include <cstdint>

#include "core/operator_window.h"
#include "service/service_state.h"

// Fits state's lease table to the record's pool size and puts the record in
// force, while no request is being handled; before that, the warnings of a
// save about the pool (an empty one, one smaller than the leases held). False,
// after the alert "Can not allocate memory" and with nothing changed, when
// the table's room for a changed size cannot be had.
bool PutSettingsInForce(OperatorWindow& window, ServiceState& state, const DhcpSettings& settings);

// Reads and tests form, adjusts state's lease table to a changed pool
// size, replaces the settings in force and writes every value to the store.
// 0 when the form was refused (no pool start or mask, a pool size that is
// no whole number the pool can hold or whose table cannot be had, an extra
// option no reply can carry), with nothing changed, and 0 too when the
// store could not be written, with an alert that says where; else 1.
int SaveSettingsFromForm(OperatorWindow& window, ServiceState& state, const SettingsForm& form);

// The Save button: saves form and confirms it. Always 0.
int SaveCommand(OperatorWindow& window, ServiceState& state, const SettingsForm& form);
