#include "service/reply_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "config/settings.h"
#include "platform/files.h"
#include "service/boot_file_choice.h"
#include "service/host_facts.h"
#include "tftp/tftp_path.h"

const ReplyOptionSpec ReplyOptionSpecs[14] = {
    {kOptionMessageType, 1}, {kOptionServerId, 4},      {kOptionSubnetMask, 4},
    {kOptionRouter, 4},      {kOptionDomainServer, 0},  {kOptionLogServer, 4},
    {kOptionNetbiosServer, 0}, {kOptionLeaseTime, 4},   {kOptionRenewalTime, 4},
    {kOptionRebindingTime, 4}, {kOptionBootFileSize, 0}, {kOptionDomainName, 0},
    {254, 0},                {kOptionEnd, 0},
};

namespace {

constexpr int kEndMarkSize = 3;  // 255 and two zero bytes
constexpr uint8_t kOptionVendorClass = 60;

// Writes into the options area, never past the record.
class OptionWriter {
 public:
  explicit OptionWriter(DhcpMessage& message) : area_(message.options) {}
  int used() const { return used_; }
  bool Fits(int bytes) const { return used_ + bytes <= kOptionsSize; }
  void Byte(uint8_t value) { area_[used_++] = value; }
  void Bytes(const void* data, int count) {
    std::memcpy(area_ + used_, data, static_cast<size_t>(count));
    used_ += count;
  }
  // An option of code, length and value, when it fits with the end mark.
  bool Option(uint8_t code, const void* value, int length) {
    if (length > 255 || !Fits(2 + length + kEndMarkSize)) return false;
    Byte(code);
    Byte(static_cast<uint8_t>(length));
    Bytes(value, length);
    return true;
  }

 private:
  uint8_t* area_;
  int used_ = 0;
};

// The value of a fixed-size row, in network order.
uint32_t FixedValue(uint8_t code, uint32_t serverId, const DhcpSettings& record) {
  switch (code) {
    case kOptionServerId: return serverId;
    case kOptionSubnetMask: return record.mask;
    case kOptionRouter: return record.gateway;
    case kOptionLogServer: return serverId;
    case kOptionLeaseTime: return HostToNet(LeaseSeconds(record.leaseMinutes));
    default: return HostToNet(RenewalSeconds(record.leaseMinutes));  // and rebinding
  }
}

// No boot file named, no look at the file system.
void WriteBootFileSize(OptionWriter& out, const char* bootFile, const std::string& bootFileRoot) {
  uint64_t size;
  if (bootFile[0] == '\0' || !BootFileSize(bootFile, bootFileRoot, &size)) return;
  const uint16_t blocks = static_cast<uint16_t>(size / 512 + 1);
  const uint8_t value[2] = {static_cast<uint8_t>(blocks >> 8),
                            static_cast<uint8_t>(blocks)};
  out.Option(kOptionBootFileSize, value, 2);
}

// A UEFI HTTP boot client takes only an offer that says it is one for
// HTTP boot.
void WriteHttpClientClass(OptionWriter& out) {
  static const char kHttpClient[] = "HTTPClient";
  out.Option(kOptionVendorClass, kHttpClient, sizeof kHttpClient - 1);
}

// Options 6 and 44: every DNS server, in order.
void WriteDnsServers(OptionWriter& out, uint8_t code, const DhcpSettings& record) {
  out.Option(code, record.dns.address, 4 * record.dns.count());
}

void WriteDomainName(OptionWriter& out, const DhcpSettings& record) {
  const int length = static_cast<int>(std::strlen(record.domainName));
  if (length > 0) out.Option(kOptionDomainName, record.domainName, length);
}

// "0x..." goes out as a 32-bit number, least significant byte first; any
// other text as its characters, with the first "$IP$" replaced by the
// client's address.
bool WriteExtraOption(OptionWriter& out, const ExtraOption& option,
                      uint32_t clientAddress) {
  const uint8_t code = static_cast<uint8_t>(option.number);
  uint32_t number;
  bool fits;
  if (ParseHexText(option.value, &number, &fits)) {
    const uint8_t value[4] = {
        static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
        static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return out.Option(code, value, 4);
  }
  char text[160];
  const char* mark = std::strstr(option.value, "$IP$");
  if (mark != nullptr) {
    std::snprintf(text, sizeof text, "%.*s%s%s",
                  static_cast<int>(mark - option.value), option.value,
                  FormatAddress(clientAddress).text, mark + 4);
  } else {
    CopyText(text, sizeof text, option.value);
  }
  return out.Option(code, text, static_cast<int>(std::strlen(text)));
}

// A BOOTP client that left its vendor area zero (klibc's ipconfig does)
// finds no option in a reply without the magic cookie. Other vendor bytes
// are the client's own and stay as it sent them.
void MarkOptionsArea(DhcpMessage& message) {
  static const uint8_t kEmpty[4] = {0, 0, 0, 0};
  static const uint8_t kMagicCookie[4] = {99, 130, 83, 99};
  if (std::memcmp(message.cookie, kEmpty, 4) == 0)
    std::memcpy(message.cookie, kMagicCookie, 4);
}

void WriteEndMark(OptionWriter& out) {
  const uint8_t end[kEndMarkSize] = {kOptionEnd, 0, 0};
  out.Bytes(end, kEndMarkSize);
}

void WriteExtraOptions(OptionWriter& out, uint32_t clientAddress,
                       const DhcpSettings& record) {
  for (const ExtraOption& option : record.extraOptions) {
    if (option.number == 0 || ExtraOptionProblem(option) != nullptr) continue;
    if (!WriteExtraOption(out, option, clientAddress))
      return;  // this one does not fit whole: neither do the rest
  }
}

}  // namespace

// Without a root, from the file system's metadata alone: a pipe or a
// device never holds the reply up.
std::string HttpBootUrl(const char* bootFile, uint32_t serverId, int32_t httpPort) {
  if (std::strstr(bootFile, "://") != nullptr) return bootFile;
  std::string url = std::string("http://") + FormatAddress(serverId).text;
  if (httpPort != 80) url += ":" + std::to_string(httpPort);
  url += '/';
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* c = bootFile; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c == '\\' ? '/' : *c);
    if (std::isalnum(byte) || std::strchr("-._~/", byte) != nullptr) {
      url += static_cast<char>(byte);
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

bool BootFileSize(const char* bootFile, const std::string& bootFileRoot, uint64_t* size) {
  if (bootFileRoot.empty()) return RegularFileSize(bootFile, size);
  const TftpOpenedFile opened = OpenTftpFile(bootFileRoot, bootFile);
  if (opened.file == kInvalidFile) return false;
  FileClose(opened.file);
  *size = opened.size;
  return true;
}

// 32-bit products, as the replies have always carried them.
uint32_t LeaseSeconds(int32_t leaseMinutes) {
  return static_cast<uint32_t>(leaseMinutes) * 60u;
}

// Half the lease in whole minutes; a lease of one minute, whose half has no
// whole minute, renews after half its seconds.
uint32_t RenewalSeconds(int32_t leaseMinutes) {
  const uint32_t seconds = static_cast<uint32_t>(leaseMinutes / 2) * 60u;
  return seconds != 0 ? seconds : LeaseSeconds(leaseMinutes) / 2;
}

bool SameSubnet(uint32_t first, uint32_t second, uint32_t mask) {
  return (first & mask) == (second & mask);
}

uint32_t ServerAddressAmong(const uint32_t* addresses, int count, uint32_t address,
                            const DhcpSettings& record) {
  for (const uint32_t subnetOf : {address, record.poolStart})
    for (int i = 0; i < count; ++i)
      if (SameSubnet(addresses[i], subnetOf, record.mask)) return addresses[i];
  return count > 0 ? addresses[0] : 0;
}

uint32_t FindInterfaceOnSubnet(HostFacts& host, int arrival, uint32_t address,
                               const DhcpSettings& record) {
  uint32_t addresses[kMostHostAddresses];
  int count = arrival != 0 ? KeptInterfaceAddresses(host, arrival, addresses, kMostHostAddresses)
                           : -1;
  if (count < 0) count = KeptHostAddresses(host, addresses, kMostHostAddresses);
  return ServerAddressAmong(addresses, count, address, record);
}

int32_t BuildReplyOptions(DhcpMessage& message, const DhcpRequest& request, uint8_t replyType,
                          const DhcpSettings& record, const std::string& bootFileRoot,
                          uint32_t serverId) {
  const BootFileChoice boot = ChooseBootFile(request, record);
  const std::string file = boot.http ? HttpBootUrl(boot.file, serverId, record.httpPort)
                                     : std::string(boot.file);
  CopyText(message.file, sizeof message.file, file.c_str());
  message.siaddr = serverId;
  MarkOptionsArea(message);
  OptionWriter out(message);
  for (const ReplyOptionSpec& row : ReplyOptionSpecs) {
    const uint8_t code = static_cast<uint8_t>(row.code);
    if (row.length == 1) {
      out.Option(code, &replyType, 1);
    } else if (row.length == 4) {
      const uint32_t value = FixedValue(code, serverId, record);
      out.Option(code, &value, 4);
    } else if (code == kOptionDomainServer || code == kOptionNetbiosServer) {
      WriteDnsServers(out, code, record);
    } else if (code == kOptionBootFileSize) {
      WriteBootFileSize(out, boot.file, bootFileRoot);
      if (boot.http) WriteHttpClientClass(out);
    } else if (code == kOptionDomainName) {
      WriteDomainName(out, record);
    } else if (code == 254) {
      WriteExtraOptions(out, message.yiaddr, record);
    } else {
      WriteEndMark(out);
    }
  }
  return kOptionsOffset + out.used();
}

// The client learns nothing from a nak but that its address is gone, and
// which server says so.
int32_t BuildNakOptions(DhcpMessage& message, uint32_t serverId) {
  const uint8_t type = kMessageTypeNak;
  message.siaddr = 0;
  MarkOptionsArea(message);
  OptionWriter out(message);
  out.Option(kOptionMessageType, &type, 1);
  out.Option(kOptionServerId, &serverId, 4);
  WriteEndMark(out);
  return kOptionsOffset + out.used();
}
