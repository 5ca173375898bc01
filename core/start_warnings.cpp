#include "core/start_warnings.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "config/core_settings.h"
#include "config/fixed_addresses.h"
#include "config/interface_choice.h"
#include "config/lease_file_setting.h"
#include "config/proxy_mode.h"
#include "config/setting_table.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/allocation.h"
#include "platform/durable_file.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/stores.h"
#include "service/boot_file_choice.h"
#include "service/host_facts.h"
#include "service/reply_options.h"
#include "tftp/tftp_path.h"

namespace {

// As much of an operator's text as a warning quotes.
constexpr uint32_t kQuotedLength = 64;

// A text from the stores as a warning quotes it: cut, and escaped so that
// it cannot break the line.
std::string Quoted(const std::string& text) {
  return EscapedCut(text, kQuotedLength);
}

std::string Dotted(uint32_t address) { return FormatAddress(address).text; }

std::string IniLocation(const char* ini) { return StoredLocation(true, ini); }

void WarnAboutUnknownNames(const std::vector<std::string>& names, const std::string& where,
                           std::vector<std::string>* warnings) {
  for (const std::string& name : names) {
    if (IsSettingName(name)) continue;
    warnings->push_back(FormattedLine(
        "Warning: unknown name \"%s\" in %s: it is ignored; correct its spelling or "
        "remove it",
        Quoted(name).c_str(), where.c_str()));
  }
}

// The pool's last address, in host order, past 32 bits for a pool that
// runs past 255.255.255.255.
uint64_t LastOfPool(const DhcpSettings& settings) {
  return uint64_t{NetToHost(settings.poolStart)} + static_cast<uint32_t>(settings.poolSize) - 1;
}

// "first to last", as a warning names a pool.
std::string PoolText(const DhcpSettings& settings) {
  return Dotted(settings.poolStart) + " to " +
         Dotted(HostToNet(static_cast<uint32_t>(LastOfPool(settings))));
}

bool InPool(const DhcpSettings& settings, uint32_t address) {
  return NetToHost(address) - NetToHost(settings.poolStart) <
         static_cast<uint32_t>(settings.poolSize);
}

void WarnAboutThePool(const DhcpSettings& settings, const std::vector<uint32_t>& host,
                      std::vector<std::string>* warnings) {
  if (settings.poolSize <= 0) {
    warnings->push_back(FormattedLine(
        "Warning: PoolSize is %d: only clients with a fixed address are served; set "
        "PoolSize to the number of addresses to hand out",
        static_cast<int>(settings.poolSize)));
    // Leaving here keeps sizes of 0 or less away from InPool and PoolText, where a negative size
    // cast to unsigned would become a huge pool.
    return;
  }
  // An empty host list gives false, so a host without known addresses gets the subnet warning too.
  const bool onSubnet = std::any_of(host.begin(), host.end(), [&](uint32_t address) {
    return SameSubnet(address, settings.poolStart, settings.mask);
  });
  // Start and mask can be combined without turning them to host order, since a bitwise AND treats
  // each byte alone.
  if (!onSubnet)
    warnings->push_back(FormattedLine(
        "Warning: this host has no address on the pool's subnet %s with mask %s: its "
        "replies name a server address that clients there may not reach; give this "
        "host an address on that subnet, or change IP_Pool and Mask",
        Dotted(settings.poolStart & settings.mask).c_str(), Dotted(settings.mask).c_str()));
  // Each of the host's addresses inside the pool gets a warning of its own.
  for (uint32_t address : host)
    if (InPool(settings, address))
      warnings->push_back(FormattedLine(
          "Warning: the pool %s holds this host's own address %s: a client may "
          "be given it; move IP_Pool or shrink PoolSize to leave it out",
          PoolText(settings).c_str(), Dotted(address).c_str()));
}

// The pool's subnet is the one that Mask gives its start: its network and
// broadcast addresses are never handed out, and addresses past it would
// put clients on another subnet than the one the replies describe.
void WarnAboutTheSubnet(const DhcpSettings& settings, std::vector<std::string>* warnings) {
  const uint32_t first = NetToHost(settings.poolStart);
  const uint64_t last = LastOfPool(settings);
  const uint32_t hostBits = ~NetToHost(settings.mask);
  const uint32_t network = first & ~hostBits;
  // Kept in 64 bits like last, so that the comparisons stay right for a subnet ending at
  // 255.255.255.255.
  const uint64_t broadcast = network | hostBits;
  const std::string pool = PoolText(settings);
  const std::string subnet = Dotted(HostToNet(network)) + " with mask " +
                             Dotted(settings.mask);
  for (const auto& [edge, what] : {std::pair<uint64_t, const char*>{network, "network"},
                                   {broadcast, "broadcast"}}) {
    const uint32_t address = HostToNet(static_cast<uint32_t>(edge));
    // The network address is never above the pool's start, so it lies in the pool only when the
    // pool starts on it. IsSubnetEdge must agree as well before the address is reported as never
    // handed out.
    if (edge >= first && edge <= last && IsSubnetEdge(address, settings.poolStart, settings.mask))
      warnings->push_back(FormattedLine(
          "Warning: the pool %s holds %s, the %s address of its subnet %s: it is never "
          "handed out; move IP_Pool or shrink PoolSize to leave it out",
          pool.c_str(), Dotted(address).c_str(), what, subnet.c_str()));
  }
  // Tested apart from the edges above, so one pool can get both warnings.
  if (last > broadcast)
    warnings->push_back(FormattedLine(
        "Warning: the pool %s runs past its subnet %s, which ends at %s: the addresses "
        "beyond it are on another subnet than the replies tell; shrink PoolSize or "
        "widen Mask",
        pool.c_str(), subnet.c_str(), Dotted(HostToNet(static_cast<uint32_t>(broadcast))).c_str()));
}

// A fixed address that is no address gives its client none; the other
// fixed addresses still serve.
void WarnAboutFixedAddressTexts(const char* ini, std::vector<std::string>* warnings) {
  for (const FixedText& fixed : UnreadableFixedAddresses(ini))
    warnings->push_back(FormattedLine(
        "Warning: the fixed address \"%s\" of %s in %s is not a dotted address: that "
        "client gets no fixed address; write it dotted, such as 192.168.0.50",
        Quoted(fixed.text).c_str(), Quoted(fixed.name).c_str(),
        StoredLocation(fixed.fromIni, ini).c_str()));
}

void WarnAboutFixedAddresses(CoreSettings& settings, const std::vector<uint32_t>& host,
                             std::vector<std::string>* warnings) {
  // Both sides are in network order, so they are compared as they are.
  for (const FixedAssignment& fixed : FixedAssignments(settings))
    if (std::find(host.begin(), host.end(), fixed.address) != host.end())
      warnings->push_back(FormattedLine(
          "Warning: the fixed address %s of %s is this host's own address: that "
          "client would be given it; give %s another address",
          Dotted(fixed.address).c_str(), fixed.hardware.text, fixed.hardware.text));
}

// Leases that cannot be saved are lost at the next restart, and clients
// then share addresses.
void WarnAboutTheLeaseFile(const CoreSettings& settings, const DhcpSettings& record,
                           std::vector<std::string>* warnings) {
  const std::string path = LeaseFileInForce(settings, record);
  std::string why;
  if (path.empty() || DurableWritable(path.c_str(), &why)) return;
  warnings->push_back(FormattedLine(
      "Warning: the lease file %s cannot be written (%s): the leases are kept in memory "
      "only, and a restart forgets them; let this program write there, or name another "
      "file with LeaseFile",
      path.c_str(), why.c_str()));
}

// A boot file outside the root is told to clients that cannot fetch it. A
// URL (iPXE's) is fetched from its own server, not by TFTP.
void WarnAboutBootFile(const std::string& root, const char* setting, const char* bootFile,
                       std::vector<std::string>* warnings) {
  if (*bootFile == '\0' || std::strstr(bootFile, "://") != nullptr) return;
  const TftpOpenedFile opened = OpenTftpFile(root, bootFile);
  if (opened.file != kInvalidFile) {
    FileClose(opened.file);
    return;
  }
  warnings->push_back(FormattedLine(
      "Warning: %s \"%s\" is not a file that TFTP serves from TftpRoot \"%s\" (%s): a "
      "client that fetches it gets an error; put the file inside TftpRoot and name it "
      "relative to it",
      setting, bootFile, root.c_str(), opened.reason.c_str()));
}

// A root that is not there serves nothing. The root and the boot files are
// paths of the operator's own, shown as written (a Windows path keeps its
// single backslashes).
void WarnAboutTftp(const DhcpSettings& record, std::vector<std::string>* warnings) {
  const std::string root = record.tftpRoot;
  if (root.empty()) return;
  if (!FolderExists(root.c_str())) {
    warnings->push_back(FormattedLine(
        "Warning: TftpRoot \"%s\" is not a folder here: every TFTP request is refused as "
        "\"no such file\" until it is; make the folder, or correct TftpRoot",
        root.c_str()));
    return;
  }
  for (const BootFileSetting& setting : BootFileSettings)
    WarnAboutBootFile(root, setting.name, record.*setting.field, warnings);
}

// What a reply's file field holds, less its terminating zero.
constexpr size_t kLongestReplyFile = sizeof(DhcpMessage::file) - 1;

// A name under the root needs this host's HTTP server, which needs the
// root.
void WarnAboutHttp(const DhcpSettings& record, std::vector<std::string>* warnings) {
  const char* file = record.httpBootFile;
  if (record.httpPort != 0 && record.tftpRoot[0] == '\0')
    warnings->push_back(FormattedLine(
        "Warning: HttpPort %d is set but TftpRoot is empty: no HTTP server starts; set "
        "TftpRoot to the folder to serve",
        static_cast<int>(record.httpPort)));
  else if (*file != '\0' && std::strstr(file, "://") == nullptr && record.httpPort == 0)
    warnings->push_back(FormattedLine(
        "Warning: HttpBootFile \"%s\" is a name under TftpRoot, but HttpPort is 0: a UEFI "
        "HTTP boot client is told a URL that no server here answers; set HttpPort, or give "
        "HttpBootFile as a URL",
        file));
  // The longest address the URL may name.
  const size_t longest = HttpBootUrl(file, 0xFFFFFFFF, record.httpPort).size();
  if (*file != '\0' && longest > kLongestReplyFile)
    warnings->push_back(FormattedLine(
        "Warning: HttpBootFile \"%s\" makes a URL of up to %d characters, more than the %d "
        "that a reply's file field holds: a client is told it cut short; name a shorter file",
        file, static_cast<int>(longest), static_cast<int>(kLongestReplyFile)));
}

// A proxy without a boot file answers nobody; one without Interfaces
// answers the boot clients of every link this host is on.
void WarnAboutProxyMode(CoreSettings& settings, const DhcpSettings& record,
                        std::vector<std::string>* warnings) {
  bool anyBootFile = false;
  for (const BootFileSetting& setting : BootFileSettings)
    anyBootFile = anyBootFile || (record.*setting.field)[0] != '\0';
  if (!anyBootFile)
    warnings->push_back(
        "Warning: ProxyDhcp is 1 and no boot file is set: every boot client is left to the "
        "other server; set BootFile, or the boot file of each kind of client");
  if (InterfaceItemsInForce(settings, record).empty())
    warnings->push_back(
        "Warning: ProxyDhcp is 1 and Interfaces is not set: the boot clients of every "
        "interface of this host are answered; set Interfaces to the boot network's interface");
}

}  // namespace

std::vector<std::string> StartWarningsFor(CoreSettings& settings,
                                          const std::vector<uint32_t>& hostAddresses) {
  const char* ini = settings.IniPath;
  const std::string store = SecondStoreLocation(SettingsKeyPath);
  const std::vector<std::string> storeNames = SecondStoreNames(SettingsKeyPath);
  // Everything else would follow from this one.
  if (!FileExists(ini) && storeNames.empty())
    return {FormattedLine(
        "Warning: no settings file at %s and no settings in %s: the defaults are "
        "used and no client is served; write the settings file there",
        ini, store.c_str())};

  std::vector<std::string> warnings;
  char section[64];
  SectionOf(SettingsKeyPath, section, sizeof section);
  WarnAboutUnknownNames(IniReadNames(ini, section), IniLocation(ini), &warnings);
  WarnAboutUnknownNames(storeNames, store, &warnings);
  DhcpSettings record;
  ReadSettingsRecord(ini, &record);
  if (InProxyMode(record)) {  // the pool, the fixed addresses and the lease file unread
    WarnAboutProxyMode(settings, record, &warnings);
    WarnAboutTftp(record, &warnings);
    return warnings;
  }
  WarnAboutThePool(record, hostAddresses, &warnings);
  if (record.poolSize > 0) WarnAboutTheSubnet(record, &warnings);
  WarnAboutFixedAddressTexts(ini, &warnings);
  WarnAboutFixedAddresses(settings, hostAddresses, &warnings);
  WarnAboutTheLeaseFile(settings, record, &warnings);
  WarnAboutTftp(record, &warnings);
  WarnAboutHttp(record, &warnings);
  return warnings;
}

std::vector<std::string> StartWarnings(CoreSettings& settings, HostFacts& host) {
  uint32_t addresses[kMostHostAddresses];
  const int count = KeptHostAddresses(host, addresses, kMostHostAddresses);
  // Only the first count entries were filled, so no others are copied. A negative count is taken
  // as 0, which gives an empty list instead of a range that ends before it begins.
  return StartWarningsFor(settings,
                          std::vector<uint32_t>(addresses, addresses + std::max(count, 0)));
}
