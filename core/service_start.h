// Brings the DHCP service up: settings and the warnings about them, lease
// table, socket, the check of the right to probe, and the service thread.
#pragma once

#include "base/operator_alerts.h"
#include "core/operator_window.h"
#include "core/pelmora_core.h"
#include "core/start_result.h"

// Every failing step alerts and posts a close request to the core's window; the steps
// after it still run, and the close request is handled afterwards. Only
// settings that cannot be read end the start at once: nothing is served
// then, neither on the defaults nor on what the other store holds, nor on
// a guess at a value. The dialog starts again after a Save of its form.
// Returns the step that failed first, with its alert.
StartResult StartDhcpService(PelmoraCore& core);

// Loads the settings (LoadSettings) when both of their stores can be read.
// When one is there but cannot be read, it alerts with where and why, once
// a store, posts a close request to window and returns false, leaving the
// settings record and the form as they were. When a value cannot be read
// (UnreadableValues), it alerts with its name, store and why, once a
// value, asks window to await a Save of the settings (a front end without
// a form closes) and returns false, with the settings loaded.
bool LoadReadableSettings(OperatorWindow& window, CoreSettings& settings);

// Makes table empty with room for record's pool; false, after the alert
// and the close request, when the room cannot be had (the table then takes
// no lease).
bool SizeLeaseTable(OperatorAlerts& alerts, const DhcpSettings& record, LeaseTable& table);
