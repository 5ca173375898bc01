/*
 * Builds a text report of the settings in the stores and of the warnings a start would give,
 * without starting a service. CheckSettings is the way in: it looks first for stores and then for
 * values that cannot be read, and either finding ends in a short report of errors. Otherwise it
 * reads the record, which SettingsText turns into labelled entries, or ProxySettingsText into the
 * fewer that the proxy mode uses. Small helpers return the text of an entry, and AddEntry appends
 * it to one string, so the order of the calls is the order of the report.
 */
#include "core/settings_report.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "config/interface_choice.h"
#include "config/proxy_mode.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/start_warnings.h"
#include "http/http_server.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/stores.h"
#include "service/boot_file_choice.h"
#include "service/lease_journal.h"
#include "service/reply_options.h"

namespace {

// Labels are padded to this width, and a longer one would be cut: "Boot file" gets nine spaces
// after it, and the later lines of an entry start with eighteen.
constexpr size_t kLabelWidth = 18;
constexpr char kClientAddressMark[] = "$IP$";

// One entry: its label, then its lines, the later ones under the first.
void AddEntry(std::string& text, const char* label, const std::vector<std::string>& lines) {
  // An empty list adds nothing, not even the label, which is why Fixed and ExtraOptions push
  // "none" when they find nothing.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string left = i == 0 ? label : "";
    left.resize(kLabelWidth, ' ');
    text += left + lines[i] + "\n";
  }
}

void AddEntry(std::string& text, const char* label, const std::string& line) {
  AddEntry(text, label, std::vector<std::string>{line});
}

std::string Dotted(uint32_t address) { return FormatAddress(address).text; }

// A text of the stores in quotes, as it is sent: only a control byte is
// written as \xNN, so that it cannot break the line; a backslash (a
// Windows path) stays single.
std::string Quoted(const char* text) {
  std::string shown = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    // Where char is signed, a byte from 0x80 up would be negative without this cast, fail the test
    // below and be escaped; with it, accented letters pass unchanged.
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += *c;
      continue;
    }
    // Room for the backslash, the x, two hex digits and the closing zero; a line feed becomes
    // \x0A.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    shown += escape;
  }
  return shown + "\"";
}

std::string Pool(const DhcpSettings& settings) {
  // Size 0 would make the sum below give the address before the start, so sizes without a range
  // are answered here.
  if (settings.poolSize <= 0)
    return "none (PoolSize " + std::to_string(settings.poolSize) +
           ": only fixed addresses are served)";
  const uint32_t last = HostToNet(NetToHost(settings.poolStart) +
                                  static_cast<uint32_t>(settings.poolSize) - 1);
  return Dotted(settings.poolStart) + " to " + Dotted(last) + " (" +
         std::to_string(settings.poolSize) + " addresses)";
}

// The reply sizes option 13 only from a file it finds, where TFTP serves
// it from when TftpRoot is set.
std::string BootFileText(const DhcpSettings& record, const char* name) {
  if (*name == '\0') return "none";
  const std::string root = record.tftpRoot;
  // Only whether the file is found matters here; the call needs somewhere to put the size, which
  // the report does not show.
  uint64_t size;
  if (BootFileSize(name, root, &size)) return Quoted(name);
  return Quoted(name) + (root.empty() ? " (no such file here" : " (TFTP does not serve it from TftpRoot") +
         ": its size, option 13, is not sent)";
}

// BootFile alone, or which clients get which file: each setting for a kind
// of client that is set, then BootFile for every other.
std::vector<std::string> BootFiles(const DhcpSettings& record) {
  std::vector<std::string> lines;
  for (const BootFileSetting& setting : BootFileSettings) {
    const char* file = record.*setting.field;
    // The row for BootFile is known by the field it points to. It is kept even when empty, so that
    // the report says "none" for the clients no other row covers.
    const bool everyOther = setting.field == &DhcpSettings::bootFile;
    if (*file == '\0' && !everyOther) continue;
    // No lines yet means that no kind of client has a file of its own, so the file stands alone
    // without naming its clients. This counts on BootFile coming after the other rows of
    // BootFileSettings: the return would drop a row behind it.
    if (everyOther && lines.empty()) return {BootFileText(record, file)};
    std::string line = std::string(setting.clients) + " (" + setting.name +
                       "): " + BootFileText(record, file);
    if (setting.field == &DhcpSettings::httpBootFile && std::strstr(file, "://") == nullptr)
      line += ", told as " + HttpBootUrl(file, 0, record.httpPort) + " (0.0.0.0: this host's address)";
    lines.push_back(line);
  }
  return lines;
}

std::string Lease(int32_t minutes) {
  return std::to_string(LeaseSeconds(minutes)) + " s (option 51; " + std::to_string(minutes) +
         " minutes)";
}

std::vector<std::string> Fixed(CoreSettings& settings) {
  std::vector<std::string> lines;
  for (const FixedAssignment& fixed : FixedAssignments(settings))
    lines.push_back(std::string(fixed.hardware.text) + " -> " + Dotted(fixed.address));
  if (lines.empty()) lines.push_back("none");
  return lines;
}

// An item that names no interface now is served once one comes.
std::vector<std::string> Interfaces(CoreSettings& settings, const DhcpSettings& record) {
  const std::vector<InterfaceItem> items = InterfaceItemsInForce(settings, record);
  const std::vector<HostInterface> host = HostInterfaces();
  // Neither an empty list nor one that takes in every interface needs its items matched one by
  // one, so a single line says it.
  if (items.empty() || ServesEveryInterface(items))
    return {ServedInterfacesText(items, record, host)};
  std::vector<std::string> lines = {InterfacesGivenInPlace(settings)
                                        ? "only these, given in place of Interfaces:"
                                        : "only these, from Interfaces:"};
  for (const InterfaceItem& item : items) {
    // One match among the host's interfaces is enough, and later ones cannot clear it. An item
    // without a match keeps its line and gets a note.
    bool named = false;
    for (const HostInterface& candidate : host)
      named = named || ItemNamesInterface(item, candidate);
    lines.push_back("  " + item.text + (named ? "" : " (no such interface here yet)"));
  }
  return lines;
}

// A 0x value goes out as its 32-bit number, least significant byte first;
// any other text as its characters, the first $IP$ made the client's
// address.
std::string OptionValue(const ExtraOption& option) {
  uint32_t number;
  bool fits;
  if (ParseHexText(option.value, &number, &fits)) {
    char bytes[32];
    // The shifts put the low byte first whatever the byte order of the machine: 0x0A0B0C0D is
    // shown as 0D 0C 0B 0A.
    std::snprintf(bytes, sizeof bytes, "4 bytes %02X %02X %02X %02X", number & 0xFF,
                  number >> 8 & 0xFF, number >> 16 & 0xFF, number >> 24);
    return std::string(bytes) + ", from " + Quoted(option.value);
  }
  std::string value = Quoted(option.value);
  const size_t mark = value.find(kClientAddressMark);
  if (mark != std::string::npos)
    value.insert(mark + sizeof kClientAddressMark - 1, " (the client's address)");
  return "text " + value;
}

std::vector<std::string> ExtraOptions(const DhcpSettings& settings) {
  std::vector<std::string> lines;
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot) {
    const ExtraOption& option = settings.extraOptions[slot - 1];
    // A slot with number 0 is left out, and the others keep their own slot number, counted from 1
    // while the array counts from 0.
    if (option.number == 0) continue;
    std::string line =
        "option " + std::to_string(option.number) + " (slot " + std::to_string(slot) + "): ";
    // A problem is shown in place of the value, so OptionValue sees only options that passed this
    // test.
    const char* problem = ExtraOptionProblem(option);
    lines.push_back(line + (problem ? std::string("not sent: ") + problem : OptionValue(option)));
  }
  if (lines.empty()) lines.push_back("none");
  return lines;
}

// Where the leases are kept, and what the file holds now.
std::string LeaseFile(const CoreSettings& settings, const DhcpSettings& record) {
  // The answers below go from no path, to no file, to a file with a problem; the counts are shown
  // only when none of these holds.
  const LeaseFileSummary file = SummarizeLeaseFile(settings, record);
  if (file.path.empty()) return "none: leases are kept in memory only";
  if (!file.exists) return file.path + " (does not exist: the start makes it)";
  if (!file.problem.empty()) return file.path + " (exists, but " + file.problem + ")";
  std::string text = file.path + " (exists, " + std::to_string(file.leases) +
                     (file.leases == 1 ? " lease" : " leases");
  if (file.skipped > 0) text += ", " + std::to_string(file.skipped) + " rows not read";
  return text + ")";
}

// The folder TFTP serves, or that it is off.
std::string TftpRoot(const DhcpSettings& record) {
  const char* root = record.tftpRoot;
  if (*root == '\0') return "none (no TFTP: port 69 stays closed)";
  // A missing folder is only noted, and the limit on transfers is shown either way.
  return Quoted(root) + (FolderExists(root) ? "" : " (no such folder here)") + ", at most " +
         std::to_string(record.tftpTransfers) + " transfers at once";
}

// Whether TftpRoot is served over HTTP too, and on which port.
std::string Http(const DhcpSettings& record) {
  // HTTP has no folder setting of its own, so it needs both a port and TftpRoot; the two texts
  // tell which one is lacking.
  if (record.httpPort == 0) return "none (HttpPort 0: no HTTP)";
  if (record.tftpRoot[0] == '\0')
    return "none (HttpPort " + std::to_string(record.httpPort) + ", but no TftpRoot to serve)";
  return "TftpRoot on port " + std::to_string(record.httpPort) + ", read-only, at most " +
         std::to_string(kHttpMostConnections) + " connections at once";
}

// Where the settings come from, and of a store that cannot be read, why.
std::string StoresText(const char* ini, const std::vector<UnreadableStore>& unreadable) {
  // An error takes the place of the usual remark. Stores are matched by the exact text of their
  // location, so the two locations passed in below must be spelled as UnreadableStores spells
  // them.
  auto state = [&](const std::string& location, const std::string& otherwise) {
    for (const UnreadableStore& store : unreadable)
      if (store.location == location) return " (cannot be read: " + store.error + ")";
    return otherwise;
  };
  const std::string store = SecondStoreLocation(SettingsKeyPath);
  std::string text;
  AddEntry(text, "Settings file",
           ini + state(ini, FileExists(ini) ? " (exists)" : " (does not exist)"));
  AddEntry(text, "Second store", store + state(store, ""));
  return text;
}

// What the proxy mode reads: the mode, the boot files, the interfaces and
// TFTP; the rest it names as unread.
std::string ProxySettingsText(CoreSettings& settings, const DhcpSettings& record) {
  // CheckSettings comes this far only when no store failed to read, so the list of errors is
  // empty.
  std::string text = StoresText(settings.IniPath, {});
  AddEntry(text, "Proxy DHCP",
           "on (ProxyDhcp=1): no address is given here, another server on the link gives "
           "them; PXE and HTTP boot clients are told their boot file on ports 67 and 4011");
  AddEntry(text, "Not read", UnreadInProxyModeLabels() +
                                 ": no reply carries them, no lease is taken and the lease "
                                 "file is neither read nor written");
  AddEntry(text, "Boot file", BootFiles(record));
  AddEntry(text, "Interfaces", Interfaces(settings, record));
  AddEntry(text, "TFTP root", TftpRoot(record));
  AddEntry(text, "HTTP", Http(record));
  return text;
}

std::string SettingsText(CoreSettings& settings, const DhcpSettings& record) {
  // Boot file, interfaces, TFTP and HTTP are entries of both modes, so a change to one of them has
  // to be made in both functions.
  if (InProxyMode(record)) return ProxySettingsText(settings, record);
  std::string text = StoresText(settings.IniPath, {});
  AddEntry(text, "Proxy DHCP", "off (ProxyDhcp=0): this server gives the addresses of its pool");
  AddEntry(text, "Lease file", LeaseFile(settings, record));
  AddEntry(text, "Pool", Pool(record));
  AddEntry(text, "Mask", Dotted(record.mask));
  AddEntry(text, "Router", Dotted(record.gateway));
  AddEntry(text, "DNS/WINS", DottedDnsServers(record.dns, ", "));
  AddEntry(text, "Domain name",
           record.domainName[0] ? Quoted(record.domainName) : std::string("none"));
  AddEntry(text, "Boot file", BootFiles(record));
  AddEntry(text, "Lease time", Lease(record.leaseMinutes));
  AddEntry(text, "Renewal time",
           std::to_string(RenewalSeconds(record.leaseMinutes)) +
               " s (options 58 and 59, renewal and rebinding)");
  AddEntry(text, "Fixed addresses", Fixed(settings));
  AddEntry(text, "Interfaces", Interfaces(settings, record));
  AddEntry(text, "Extra options", ExtraOptions(record));
  AddEntry(text, "TFTP root", TftpRoot(record));
  AddEntry(text, "HTTP", Http(record));
  return text;
}

// Where the stores are, then an error line for each that cannot be read.
SettingsCheck UnreadableStoresCheck(const char* ini,
                                    const std::vector<UnreadableStore>& unreadable) {
  // Both error reports set the last flag, which the full report leaves false, and neither looks
  // for warnings, since there is no complete record to judge.
  SettingsCheck check{StoresText(ini, unreadable) + "\n", false, true};
  for (const UnreadableStore& store : unreadable)
    check.text += "Error: the settings could not be read from " + store.location + ": " +
                  store.error + "; the service does not start until it can read them\n";
  return check;
}

// Where the stores are, then the start's alert for each value that cannot
// be read.
SettingsCheck UnreadableValuesCheck(const char* ini,
                                    const std::vector<UnreadableValue>& unreadable) {
  SettingsCheck check{StoresText(ini, {}) + "\n", false, true};
  for (const UnreadableValue& value : unreadable)
    check.text += "Error: " + UnreadableValueAlert(value) + "\n";
  return check;
}

}  // namespace

SettingsCheck CheckSettings(CoreSettings& settings, HostFacts& host) {
  const char* ini = settings.IniPath;
  const std::vector<UnreadableStore> unreadable = UnreadableStores(SettingsKeyPath, ini);
  // The stores are tested before the values, in the order StartDhcpService uses, because a value
  // cannot be judged in a store that does not read.
  if (!unreadable.empty()) return UnreadableStoresCheck(ini, unreadable);
  const std::vector<UnreadableValue> values = UnreadableValues(ini);
  // Going on would leave a default in the record for such a value, and the report would show it as
  // if it had been set.
  if (!values.empty()) return UnreadableValuesCheck(ini, values);
  DhcpSettings record;
  ReadSettingsRecord(ini, &record);
  SettingsCheck check{SettingsText(settings, record), false, false};
  // RunStartSteps logs the lines of this same function, so the report and the log of a start word
  // their warnings alike.
  const std::vector<std::string> warnings = StartWarnings(settings, host);
  check.warned = !warnings.empty();
  check.text += "\n";
  if (warnings.empty()) check.text += "No warnings.\n";
  for (const std::string& warning : warnings) check.text += warning + "\n";
  return check;
}
