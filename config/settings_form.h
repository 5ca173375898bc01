// The settings form of the main dialog: reading and testing it, and
// writing what it holds.
#pragma once

#include <cstdint>

#include <string>

#include "base/operator_alerts.h"
#include "config/form_fields.h"
#include "config/settings.h"

// Reads the address in a field (network order) into address: a dotted
// address, blanks around it allowed; an empty field, or one of blanks, is
// 0.0.0.0. False, after the "Bad format" warning that names the field, for
// a text that is no address, and with zeroRefused for 0.0.0.0; address is
// then 0.
bool ReadAddressField(OperatorAlerts& alerts, const std::string& field, const char* name,
                      bool zeroRefused, uint32_t* address);

// Reads the form into a new record and tests it; the settings the form does
// not show (the lease time, extra options 2 to 10, what waits for the next
// start) keep their values in live, the record in force.
// False, after the warning that says why where there is one, when the form
// is refused: an address field that holds no address, no pool start or
// mask, a pool size that is no whole number the pool can hold, an extra
// option that no reply can carry.
bool ReadSettingsForm(OperatorAlerts& alerts, const SettingsForm& form, const DhcpSettings& live,
                      DhcpSettings* settings);

// Writes every value of the record that a save writes (config/setting_table.h)
// to the stores (the ini file ini, else the second store) in one save;
// false when the store did not take them all. In the ini file an address
// keeps the form its line has (dotted, or the number form, which a new
// line takes too; a list of DNS servers is dotted), and an empty extra
// option's pair is written only when a store holds a name of it already.
// The file's other lines, its comments and its order stay.
bool WriteSettingsRecord(const DhcpSettings& settings, const char* ini);
