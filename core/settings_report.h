// The settings as the service will use them and the warnings its start
// would log, as a text for the operator (the console host's --check).
#pragma once

#include <string>

#include "config/core_settings.h"
#include "service/host_facts.h"

struct SettingsCheck {
  std::string text;  // aligned lines, each ending with a line end
  bool warned;       // some warning was given
  bool unreadable;   // a store cannot be read, so the start would fail
};

// Reads the stores of settings as a start would (its IniPath, the second
// store, the interfaces ChooseInterfaces gave or the setting, this host's
// addresses as host keeps them) and describes what the
// replies will carry, then the warnings. When a store is there but cannot
// be read, it says so in place of the settings and the warnings, as the
// start would not serve the other store's values either. Opens no socket.
SettingsCheck CheckSettings(CoreSettings& settings, HostFacts& host);
