// The settings form of the main dialog as a plain value: the text of each
// field it shows. The dialog fills one from its controls for a Save and
// shows the one that a start loads; the console host has no form.
#pragma once

#include <string>

struct SettingsForm {
  std::string poolStart;
  std::string mask;
  std::string dns;
  std::string poolSize;
  std::string bootFile;
  std::string gateway;
  std::string domainName;
  std::string optionNumber;  // extra option 1's number
  std::string optionValue;   // and its value
};
