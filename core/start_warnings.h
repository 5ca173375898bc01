// Settings that let the service start but not serve as the operator means:
// no settings at all, no pool, a pool off this host's subnets or over its
// own addresses, a misspelt name, a fixed address that is no address. The
// start sequence logs each as a warning; a check of the settings can print
// the same list. A value that cannot be read at all is not a warning but
// ends the start (config/setting_values.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/core_settings.h"
#include "service/host_facts.h"

// The warnings, one line each, for settings as their stores hold them now
// and this host's addresses as host keeps them; none when all is well.
std::vector<std::string> StartWarnings(CoreSettings& settings, HostFacts& host);

// The same for the given host addresses (network order).
std::vector<std::string> StartWarningsFor(CoreSettings& settings,
                                          const std::vector<uint32_t>& hostAddresses);
