// The settings record: everything the operator configures, as the rows of
// config/setting_table.h name each setting, its default and how it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "config/form_fields.h"
#include "config/settings_store.h"

struct ExtraOption {
  int32_t number;   // the option code; 0 marks an empty slot
  char value[128];  // how it is sent is the reply's business
};

constexpr int kExtraOptionSlots = 10;

// Why an extra option cannot go into a reply as it stands, or null when it
// can. A number must be a code of its own: 0 is an empty slot, which is
// never sent and has no problem; 255 and codes above it would end or pad
// the options in the middle; 53, the message type, would contradict the
// reply's own; and a code that every reply carries with a value of fixed
// length (1, 13, 51, 54, 58, 59) would be joined to it by the client
// (RFC 3396) into one option of the wrong length. A "0x" value must fit in
// 32 bits.
const char* ExtraOptionProblem(const ExtraOption& option);

constexpr int kMostDnsServers = 4;

// The DNS servers told to clients (options 6 and 44), in order: the first
// always, and up to three more. A record reset to zero tells 0.0.0.0 alone.
struct DnsServers {
  uint32_t address[kMostDnsServers];  // network order
  int32_t more;                       // how many follow address[0]
  int count() const { return 1 + more; }
};

struct DhcpSettings {
  uint32_t poolStart;  // addresses in network byte order
  int32_t poolSize;
  uint32_t mask;
  DnsServers dns;
  uint32_t gateway;
  char bootFile[256];  // for a client no setting below names a file for
  // Each for its kind of client (service/boot_file_choice.h); empty: BootFile.
  char bootFileBios[256];
  char bootFileUefi[256];
  char bootFileUefi32[256];
  char bootFileArm64[256];
  char bootFileArm32[256];
  char bootFileIpxe[256];
  char httpBootFile[256];  // a URL, or a name under tftpRoot served over httpPort
  char domainName[128];
  int32_t leaseMinutes;
  ExtraOption extraOptions[kExtraOptionSlots];
  // Read at start; a reload keeps them as the start found them.
  char interfaces[1024];       // config/interface_choice.h
  char leaseFile[kPathSize];   // config/lease_file_setting.h
  char tftpRoot[kPathSize];    // empty: no TFTP, port 69 stays closed
  int32_t tftpTransfers;       // how many TFTP transfers may run at once
  int32_t httpPort;            // 0: no HTTP; else tftpRoot is served over HTTP on it
  int32_t proxyDhcp;           // 1: the proxy mode (config/proxy_mode.h)
};

constexpr int32_t kDefaultLeaseMinutes = 2880;
// The longest lease whose seconds fit in the 32 bits that a reply carries.
constexpr int32_t kLongestLeaseMinutes = static_cast<int32_t>(UINT32_MAX / 60);

// The most addresses a pool from poolStart (network order) can hold: those
// up to 255.255.255.255, as far as the record's signed 32-bit count reaches.
uint32_t LargestPool(uint32_t poolStart);

// Whether two records hold the same settings, row by row; texts count up to
// their ends.
bool SameSettings(const DhcpSettings& a, const DhcpSettings& b);

// The value names of extra-option slot n (1 to 10).
struct SlotName {
  char text[128];
};
SlotName ExtraOptionNumberName(int slot);
SlotName ExtraOptionValueName(int slot);

struct CoreSettings;  // config/core_settings.h

// Resets a record to the defaults and reads every value from the stores
// (the ini file ini, else the second store) into it, as LoadSettings does,
// row by row of config/setting_table.h. A value that does not read as its
// form (UnreadableValues) keeps its default.
void ReadSettingsRecord(const char* ini, DhcpSettings* record);

// Resets the record of settings, reads every value from its stores and
// shows them in form; a field whose value cannot be read shows its stored
// text, for the operator to mend. An extra option that no reply can carry
// is kept as read and logged as not sent. Always 1.
int LoadSettings(LogSink& log, CoreSettings& settings, SettingsForm* form);

// Shows the record in form.
void ShowSettingsInForm(const DhcpSettings& settings, SettingsForm* form);
