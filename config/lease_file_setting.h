// Where the leases are kept across restarts: the setting "LeaseFile" (or
// the path the console host's arguments give in its place), else
// pelmora.leases.csv beside the ini file. "none" keeps them in memory only.
#pragma once

#include <string>

extern const char kLeaseFileSettingName[];

struct CoreSettings;  // config/core_settings.h

// Takes this path (or "none") in place of the setting of settings; empty
// leaves the choice to the setting. Called before the service starts.
void ChooseLeaseFile(CoreSettings& settings, const std::string& path);

// The lease file in force, as the stores of settings hold the setting now;
// empty when the leases are kept in memory only.
std::string LeaseFileInForce(const CoreSettings& settings);

// Whether ChooseLeaseFile gave it.
bool LeaseFileGivenInPlace(const CoreSettings& settings);
