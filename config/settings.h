// The settings record: everything the operator configures, with its defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "config/form_fields.h"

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
  char bootFile[256];
  char domainName[128];
  int32_t leaseMinutes;
  ExtraOption extraOptions[kExtraOptionSlots];
};

constexpr int32_t kDefaultLeaseMinutes = 2880;
// The longest lease whose seconds fit in the 32 bits that a reply carries.
constexpr int32_t kLongestLeaseMinutes = static_cast<int32_t>(UINT32_MAX / 60);

// The most addresses a pool from poolStart (network order) can hold: those
// up to 255.255.255.255, as far as the record's signed 32-bit count reaches.
uint32_t LargestPool(uint32_t poolStart);

// Whether two records hold the same settings; texts count up to their ends.
bool SameSettings(const DhcpSettings& a, const DhcpSettings& b);

// What a setting's stored value must read as (config/setting_values.h).
// Plain values are read as ReadSetting reads them; the others only when
// they read whole, and a value that does not is refused.
enum class ValueForm {
  kPlain,
  kAddress,      // written as a number, read in its dotted form too
  kAddressList,  // one address as kAddress, or up to four dotted ones
  kLeaseMinutes, // a whole number from 1 to kLongestLeaseMinutes
};

// One persisted scalar setting: its value name, where it lies in the record,
// its store type, the most that is read into it and what it must read as.
struct SettingDescriptor {
  const char* name;
  size_t offset;
  int type;
  uint32_t size;
  ValueForm form;
};

extern const SettingDescriptor SettingDescriptors[8];

// The field of a record that a descriptor names.
void* SettingField(DhcpSettings& settings, const SettingDescriptor& row);

// The value names of extra-option slot n (1 to 10).
struct SlotName {
  char text[128];
};
SlotName ExtraOptionNumberName(int slot);
SlotName ExtraOptionValueName(int slot);

// The value that chooses the interfaces served (config/interface_choice),
// read apart from the record.
extern const char kInterfacesSettingName[];

// Whether name (in any case) is the value name of a setting: a row of
// SettingDescriptors, Interfaces, LeaseFile, the TFTP server's two
// (config/tftp_settings.h), or an extra-option slot's number or text.
bool IsSettingName(const std::string& name);

struct CoreSettings;  // config/core_settings.h

// Resets a record to the defaults and reads every value from the stores
// (the ini file ini, else the second store) into it, as LoadSettings does.
// A value that does not read as its form (UnreadableValues) keeps its
// default.
void ReadSettingsRecord(const char* ini, DhcpSettings* record);

// Resets the record of settings, reads every value from its stores and
// shows them in form; a field whose value cannot be read shows its stored
// text, for the operator to mend. An extra option that no reply can carry
// is kept as read and logged as not sent. Always 1.
int LoadSettings(LogSink& log, CoreSettings& settings, SettingsForm* form);

// Shows the record in form.
void ShowSettingsInForm(const DhcpSettings& settings, SettingsForm* form);
