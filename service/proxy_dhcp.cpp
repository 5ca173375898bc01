#include "service/proxy_dhcp.h"

#include <cstring>

#include "base/event_log.h"
#include "base/text.h"
#include "service/boot_file_choice.h"
#include "service/host_facts.h"
#include "service/reply_options.h"

namespace {

constexpr uint8_t kOptionVendorSpecific = 43;
// PXE's sub-option of option 43, and its value that makes a ROM boot the
// file the offer names: no menu, no discovery of boot servers.
constexpr uint8_t kPxeDiscoveryControl = 6;
constexpr uint8_t kBootTheOfferedFile = 8;
// BOOTP's smallest message, which old ROMs may insist on.
constexpr int32_t kShortestReply = 300;

// The class that option 60 begins with, which the answer carries back;
// null when it is neither a PXE nor an HTTP boot client's.
const char* BootClientClass(const DhcpRequest& request) {
  const OptionValue& value = request.vendorClass;
  if (!value.present) return nullptr;
  for (const char* bootClass : {"PXEClient", "HTTPClient"}) {
    const size_t classLength = std::strlen(bootClass);
    if (value.length >= classLength && std::memcmp(value.bytes, bootClass, classLength) == 0)
      return bootClass;
  }
  return nullptr;
}

// Why the message is left to the other server, or null when it is this
// server's to answer.
const char* LeftBecause(const DhcpMessage& message, const DhcpRequest& request,
                        ProxyPort port) {
  if (message.op != 1) return "not a boot request";
  if (BootClientClass(request) == nullptr) return "not a PXE or HTTP boot client";
  if (port == ProxyPort::kBootp && request.type != kMessageTypeDiscover)
    return "only a discover is answered on port 67";
  if (port == ProxyPort::kBootServer && request.type != kMessageTypeRequest)
    return "only a request is answered on port 4011";
  return nullptr;
}

void LogLeft(LogSink& log, const DhcpMessage& message, const DhcpRequest& request,
             const char* why) {
  LogMessage(5, log, "Proxy DHCP: %s Msg for IP %s, Mac %s left to the other server: %s",
             MessageTypeName(request.type), FormatAddress(message.ciaddr).text,
             FormatMac(message.chaddr, message.hlen).text, why);
}

// The destination, when it is one of the arrival interface's addresses
// (a request sent to this server), else that interface's first: the rule
// of the server address, with the client's subnet narrowed to the
// destination itself and no pool.
uint32_t ProxyServerAddress(HostFacts& host, int arrival, uint32_t destination) {
  DhcpSettings exact = {};
  exact.mask = 0xFFFFFFFFu;
  exact.poolStart = destination;
  return FindInterfaceOnSubnet(host, arrival, destination, exact);
}

// Appends option after option; the answer's few options always fit.
class ProxyOptions {
 public:
  explicit ProxyOptions(DhcpMessage& message) : area_(message.options) {}
  void Add(uint8_t code, const void* value, int32_t length) {
    area_[used_++] = code;
    area_[used_++] = static_cast<uint8_t>(length);
    std::memcpy(area_ + used_, value, static_cast<size_t>(length));
    used_ += length;
  }
  // The end mark, and zeros up to BOOTP's smallest message; the length.
  int32_t End() {
    area_[used_++] = kOptionEnd;
    const int32_t length = kOptionsOffset + used_;
    if (length >= kShortestReply) return length;
    std::memset(area_ + used_, 0, static_cast<size_t>(kShortestReply - length));
    return kShortestReply;
  }

 private:
  uint8_t* area_;
  int32_t used_ = 0;
};

// No address, this server as the boot server, the boot file, and the
// options that make a PXE ROM take it: the client's class, the server
// identifier, the client's machine identifier echoed (PXE asks it back),
// discovery control 8 and the file's size.
int32_t BuildProxyReply(DhcpMessage& message, const DhcpRequest& request, uint8_t type,
                        const char* bootClass, const char* file, uint32_t server,
                        const std::string& bootFileRoot) {
  message.op = 2;
  message.yiaddr = 0;
  message.siaddr = server;
  CopyText(message.file, sizeof message.file, file);
  ProxyOptions out(message);
  out.Add(kOptionMessageType, &type, 1);
  out.Add(kOptionServerId, &server, 4);
  out.Add(kOptionVendorClass, bootClass, static_cast<int32_t>(std::strlen(bootClass)));
  const OptionValue& machineId = request.clientMachineId;
  if (machineId.present) out.Add(kOptionClientMachineId, machineId.bytes, machineId.length);
  const uint8_t pxe[] = {kPxeDiscoveryControl, 1, kBootTheOfferedFile, kOptionEnd};
  out.Add(kOptionVendorSpecific, pxe, sizeof pxe);
  uint64_t size;
  if (BootFileSize(file, bootFileRoot, &size)) {
    const uint16_t blocks = static_cast<uint16_t>(size / 512 + 1);
    const uint8_t value[2] = {static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks)};
    out.Add(kOptionBootFileSize, value, 2);
  }
  return out.End();
}

}  // namespace

bool AnswerAsProxy(DhcpMessage& message, const DhcpRequest& request, int32_t* replyLength,
                   LogSink& log, ServiceState& state, int arrival, ProxyPort port,
                   uint32_t destination) {
  if (const char* why = LeftBecause(message, request, port)) {
    LogLeft(log, message, request, why);
    return false;
  }
  const BootFileChoice boot = ChooseBootFile(request, state.settings.record);
  if (boot.file[0] == '\0') {
    LogLeft(log, message, request, "no boot file is set for it");
    return false;
  }
  const MacText mac = FormatMac(message.chaddr, message.hlen);
  LogMessage(5, log, "Rcvd %s Msg for IP %s, Mac %s", MessageTypeName(request.type),
             FormatAddress(message.ciaddr).text, mac.text);
  const uint32_t server = ProxyServerAddress(state.host, arrival, destination);
  if (server == 0) {
    LogNoServerAddress(log, state.host, arrival);
    return false;
  }
  const char* bootClass = BootClientClass(request);
  const bool offer = port == ProxyPort::kBootp;
  // A UEFI HTTP boot client is told its file as a URL (service/reply_options.h).
  const std::string file = boot.http
                               ? HttpBootUrl(boot.file, server, state.settings.record.httpPort)
                               : std::string(boot.file);
  *replyLength = BuildProxyReply(message, request, offer ? kMessageTypeOffer : kMessageTypeAck,
                                 bootClass, file.c_str(), server, state.bootFileRoot);
  char shown[EscapedTextSize(sizeof message.file - 1)];
  CopyEscapedText(shown, sizeof shown, message.file);
  LogMessage(2, log, "Proxy DHCP: %s boot file \"%s\" (%s) to %s, %s, server %s",
             offer ? "offered" : "acked on port 4011", shown, boot.setting, mac.text, bootClass,
             FormatAddress(server).text);
  return true;
}
