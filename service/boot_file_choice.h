// Which boot file a client is told: the setting written for its kind of
// client, else BootFile. An iPXE client comes first (its own file breaks
// the chain of a ROM that loads iPXE), then the client's architecture.
#pragma once

#include "base/dhcp_request.h"
#include "config/settings.h"

// A setting that names a boot file, and the clients it is told to.
struct BootFileSetting {
  const char* name;
  char (DhcpSettings::*field)[256];
  const char* clients;  // as --check names them
};

// The settings for a kind of client, most specific first; BootFile, for
// every client, last.
extern const BootFileSetting BootFileSettings[8];

struct BootFileChoice {
  const char* setting;  // the value name it comes from
  const char* file;     // empty: none
  bool http;            // for a UEFI HTTP boot client: the reply names it as a URL
};

// The boot file of the reply to request, with record's settings.
BootFileChoice ChooseBootFile(const DhcpRequest& request, const DhcpSettings& record);
