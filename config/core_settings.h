// One core's settings: the record in force, where its stores are, and what
// its front end chose in place of a setting. The core owns it and hands it
// to every function that reads the stores or the record, so that two cores
// in one process may serve from two ini files.
#pragma once

#include <string>

#include "config/fixed_addresses.h"
#include "config/interface_choice.h"
#include "config/settings.h"
#include "config/settings_store.h"

struct CoreSettings {
  // The record the service reads for every request; replaced as a whole by
  // the load at start and by the settings form's save.
  DhcpSettings record = {};
  // The ini file's full path, set by the front end before the start.
  char IniPath[kPathSize] = "";
  // ChooseLeaseFile's path (or "none"); empty leaves it to the setting.
  std::string leaseFileGiven;
  // The interfaces served, and the kept copy of the fixed addresses.
  InterfaceChoice interfaces;
  FixedAddressCopy fixed;
};
