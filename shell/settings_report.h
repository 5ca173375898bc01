// The settings as the service will use them and the warnings its start
// would log, as a text for the operator (the console host's --check).
#pragma once

#include <string>

struct SettingsCheck {
  std::string text;  // aligned lines, each ending with a line end
  bool warned;       // some warning was given
};

// Reads the stores as a start would (IniPath, the second store, the
// interfaces ChooseInterfaces gave or the setting) and describes what the
// replies will carry, then the warnings. Opens no socket.
SettingsCheck CheckSettings();
