// Where the leases are kept across restarts: the setting "LeaseFile" (or
// the path the console host's arguments give in its place), else
// pelmora.leases.csv beside the ini file. "none" keeps them in memory only.
#pragma once

#include <string>

struct CoreSettings;  // config/core_settings.h
struct DhcpSettings;  // config/settings.h

// Takes this path (or "none") in place of the setting of settings; empty
// leaves the choice to the setting. Called before the service starts.
void ChooseLeaseFile(CoreSettings& settings, const std::string& path);

// The lease file in force: the path that settings were given in place of
// the setting, else record's; empty when the leases are kept in memory
// only.
std::string LeaseFileInForce(const CoreSettings& settings, const DhcpSettings& record);

// Whether ChooseLeaseFile gave it.
bool LeaseFileGivenInPlace(const CoreSettings& settings);
