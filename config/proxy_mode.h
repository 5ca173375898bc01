// The proxy mode (ProxyDhcp=1): another server on the link gives the
// addresses, and this one tells PXE and HTTP boot clients their boot file
// alone. It reads what such an answer carries and where it is served (the
// boot files, Interfaces, the TFTP settings) and leaves the rest unread:
// the pool, what only a reply that gives an address carries, the fixed
// addresses and the lease file. The record still holds them, so that a
// save writes them back as they were.
#pragma once

#include <string>

#include "config/setting_table.h"
#include "config/settings.h"

// Whether the record in force is the proxy mode's.
inline bool InProxyMode(const DhcpSettings& record) { return record.proxyDhcp == 1; }

// Whether the stores (the ini file ini, else the second store) ask for
// the proxy mode; a value that does not read asks for none.
bool ProxyModeStored(const char* ini);

// Whether the proxy mode leaves the row unread.
bool UnreadInProxyMode(const SettingDescriptor& row);

// The --check labels of the rows it leaves unread, as a sentence lists
// them: "Pool, Mask, ... and Fixed addresses".
std::string UnreadInProxyModeLabels();
