// The TFTP server's settings, read apart from the record as Interfaces is:
// TftpRoot, the folder served (empty: no TFTP, port 69 stays closed), and
// TftpTransfers, how many transfers may run at once.
#pragma once

#include <string>

extern const char kTftpRootSettingName[];       // "TftpRoot"
extern const char kTftpTransfersSettingName[];  // "TftpTransfers"

// Without TftpTransfers, or with a number that is not from 1 to this.
constexpr int kDefaultTftpTransfers = 64;

struct TftpSettings {
  std::string root;
  int transfers = kDefaultTftpTransfers;
};

// Reads both from the ini file ini, else the second store.
TftpSettings ReadTftpSettings(const char* ini);

// Whether name (in any case) is one of them.
bool IsTftpSettingName(const std::string& name);
