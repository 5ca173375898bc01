#include "service/request_handling.h"

#include <algorithm>
#include <cstring>

#include "base/event_log.h"
#include "base/text.h"
#include "config/settings.h"
#include "leases/lease_table.h"
#include "platform/clock.h"
#include "service/host_facts.h"
#include "service/lease_journal.h"
#include "service/reply_options.h"

namespace {

MacText ClientMac(const DhcpMessage& message) {
  return FormatMac(message.chaddr, message.hlen);
}

// op, yiaddr, file and the options of a reply.
int32_t BuildReply(DhcpMessage& message, uint32_t address, uint8_t type,
                   ServiceState& state, int arrival) {
  const DhcpSettings& record = state.settings.record;
  message.op = 2;
  message.yiaddr = address;
  return BuildReplyOptions(message, type, record, state.bootFileRoot,
                           FindInterfaceOnSubnet(state.host, arrival, address, record));
}

// A nak: no address, no boot server or file, and the options of a nak.
int32_t BuildNak(DhcpMessage& message, uint32_t address, ServiceState& state, int arrival) {
  message.op = 2;
  message.ciaddr = 0;
  message.yiaddr = 0;
  std::memset(message.sname, 0, sizeof message.sname);
  std::memset(message.file, 0, sizeof message.file);
  return BuildNakOptions(
      message, FindInterfaceOnSubnet(state.host, arrival, address, state.settings.record));
}

// A client whose hardware address is too short to find its lease by would
// take a new entry with every discover, until the pool is empty.
bool HardwareAddressTooShort(const DhcpMessage& message, LogSink& log) {
  if (message.hlen >= kMinHardwareLength) return false;
  LogMessage(5, log, "Hardware address too short (length was %d)",
             static_cast<int>(message.hlen));
  return true;
}

// All zero is what an entry that no client holds keeps: such a client's
// lease is never found, so it too would empty the pool.
bool HardwareAddressAllZero(const DhcpMessage& message, LogSink& log) {
  const size_t length = std::min<size_t>(message.hlen, sizeof message.chaddr);
  const uint8_t* end = message.chaddr + length;
  if (std::any_of(message.chaddr, end, [](uint8_t byte) { return byte != 0; }))
    return false;
  LogMessage(5, log, "Hardware address all zero");
  return true;
}

// True, with its log line, when no lease could be found by the client's
// hardware address.
bool HardwareAddressUnfit(const DhcpMessage& message, LogSink& log) {
  return HardwareAddressTooShort(message, log) ||
         HardwareAddressAllZero(message, log);
}

// A fixed address that came while another client holds it as an
// acknowledged lease: that client renews it for ever unless told, and
// AcknowledgeLease tells it at its next request.
void ReportLeasedFixedAddresses(LogSink& log, ServiceState& state) {
  for (const FixedAssignment& fixed : state.fixedNews.Added(state.settings)) {
    const LeaseEntry* lease = FindLeaseByAddress(state.leases, fixed.address, false);
    if (lease == nullptr || lease->acknowledgedAt == 0 || !HasHardwareAddress(*lease))
      continue;
    const MacText holder = FormatMac(lease->mac, 6);
    if (std::strcmp(holder.text, fixed.hardware.text) == 0) continue;
    LogMessage(1, log,
               "Fixed address %s of %s is leased to %s, which gets a nak at its next "
               "request",
               FormatAddress(fixed.address).text, fixed.hardware.text, holder.text);
  }
}

// Marks the lease acknowledged now, with the host name (option 12) that
// its client sent, for the lease file's row.
void AcknowledgeWithHostName(const DhcpMessage& message, LeaseEntry* lease,
                             ServiceState& state) {
  AcknowledgeLeaseEntry(state.leases, lease, CalendarSeconds());
  int32_t nameLength = 0;
  if (const uint8_t* name = FindOption(message, kOptionHostName, &nameLength))
    state.journal.NoteHostName(lease->ip, name, nameLength);
}

// A BOOTP client asks once and keeps the address it is given: its reply is
// a lease that the client counts on, acknowledged as it is made, so that
// the lease file keeps it and only the reuse rules give it to another.
bool OfferAddress(DhcpMessage& message, int32_t* replyLength, LogSink& log,
                  ServiceState& state, int arrival) {
  const uint32_t fixed = LookupStaticAddress(state.settings, message);
  uint32_t address = fixed;
  if (fixed != kNoAddress) {
    LogMessage(0, log, "%s: statically assigned to address %s",
               ClientMac(message).text, FormatAddress(fixed).text);
  } else {
    if (HardwareAddressUnfit(message, log)) return false;
    uint32_t requested;
    if (FindAddressOption(message, kOptionRequestedAddress, &requested)) {
      message.ciaddr = requested;
      LogMessage(5, log, "Client requested address %s",
                 FormatAddress(requested).text);
    }
    FixedAddressSet fixedAddresses(state.settings);
    LeaseEntry* lease = AllocateAddress(log, state.leases, SettingsPool(state, &fixedAddresses),
                                        message.ciaddr, message.chaddr, message.hlen);
    if (lease == nullptr) {
      LogMessage(1, log,
                 "no more address or address previously allocated by another server");
      return false;
    }
    address = lease->ip;
    LogMessage(2, log, "%s: proposed address %s",
               HasMagicCookie(message) ? "DHCP" : "BOOTP", FormatAddress(address).text);
    if (MessageType(message) == kMessageTypeBootp) AcknowledgeWithHostName(message, lease, state);
  }
  *replyLength = BuildReply(message, address, kMessageTypeOffer, state, arrival);
  return true;
}

// With a requested address the answer depends on it alone; without one, on
// whether the server identifier, if any, names this host. An accepted lease
// on another client's fixed address is dropped, and the client told so.
bool AcknowledgeLease(DhcpMessage& message, int32_t* replyLength, LogSink& log,
                      ServiceState& state, int arrival) {
  const uint32_t fixed = LookupStaticAddress(state.settings, message);
  if (fixed != kNoAddress) {
    *replyLength = BuildReply(message, fixed, kMessageTypeAck, state, arrival);
    return true;
  }
  if (HardwareAddressUnfit(message, log)) return false;
  LeaseEntry* lease = FindLeaseByMac(state.leases, message.chaddr, message.hlen);
  if (lease == nullptr) return false;
  bool accepted = true;
  uint32_t server;
  if (FindAddressOption(message, kOptionServerId, &server))
    accepted = IsLocalAddress(state.host, server);
  uint32_t requested = lease->ip;  // what the refusal names without option 50
  if (FindAddressOption(message, kOptionRequestedAddress, &requested))
    accepted = requested == lease->ip;
  if (!accepted) {
    LogMessage(5, log,
               "Client requested address %s which was not allocated by quarvin",
               FormatAddress(requested).text);
    WithdrawAcknowledgement(state.leases, lease);
    return false;
  }
  // The lease came before the address was fixed for another client.
  FixedAddressSet fixedAddresses(state.settings);
  if (fixedAddresses.Contains(lease->ip)) {
    const uint32_t address = lease->ip;
    LogMessage(5, log,
               "Previously allocated address %s is another client's fixed address: "
               "nak sent",
               FormatAddress(address).text);
    ForgetLeaseHolder(state.leases, lease);
    *replyLength = BuildNak(message, address, state, arrival);
    return true;
  }
  AcknowledgeWithHostName(message, lease, state);
  LogMessage(5, log, "Previously allocated address acked");
  *replyLength = BuildReply(message, lease->ip, kMessageTypeAck, state, arrival);
  return true;
}

// A reply must name this server by an address the client can reach: on a
// link that has none yet (a service started before its network card has
// its address), the request waits for the client's next try, before it
// takes a lease.
bool NoServerAddress(LogSink& log, ServiceState& state, int arrival) {
  if (FindInterfaceOnSubnet(state.host, arrival, 0, state.settings.record) != 0) return false;
  char name[128];
  KeptInterfaceName(state.host, arrival, name, sizeof name);
  LogMessage(2, log,
             "Request on interface %s not answered: this host has no address there to name "
             "as the server",
             name);
  return true;
}

// A declined address is in use by some other host: the client loses the
// entry, so that it is not offered the same address again. A released
// address is free: the client keeps its entry and gets it back.
void ForgetLease(const DhcpMessage& message, uint8_t type, LogSink& log,
                 ServiceState& state) {
  LeaseEntry* lease = FindLeaseByMac(state.leases, message.chaddr, message.hlen);
  if (lease == nullptr) return;
  if (type == kMessageTypeDecline) {
    if (FindOption(message, kOptionRequestedAddress) == nullptr) return;
    LogMessage(5, log, "item destroyed");
    ForgetLeaseHolder(state.leases, lease);
  } else {
    LogMessage(5, log, "item %s released", ClientMac(message).text);
    ReleaseLeaseEntry(state.leases, lease);
  }
}

}  // namespace

AddressPool SettingsPool(const ServiceState& state, FixedAddressSet* fixed) {
  const DhcpSettings& record = state.settings.record;
  return AddressPool{record.poolStart, record.poolSize, record.mask,
                     [fixed](uint32_t ip) { return fixed->Contains(ip); }, state.probe};
}

int HandleRequest(DhcpMessage& message, int32_t* replyLength, LogSink& log, LeaseNews& news,
                  ServiceState& state, int arrival) {
  const uint8_t type = MessageType(message);
  if (message.yiaddr != 0 && message.yiaddr != kNoAddress) return 0;
  LogMessage(5, log, "Rcvd %s Msg for IP %s, Mac %s", MessageTypeName(type),
             FormatAddress(message.ciaddr).text, ClientMac(message).text);
  ReportLeasedFixedAddresses(log, state);

  bool reply = false;
  switch (type) {
    case kMessageTypeBootp:
    case kMessageTypeDiscover:
      if (NoServerAddress(log, state, arrival) ||
          !OfferAddress(message, replyLength, log, state, arrival))
        return 0;
      reply = true;
      break;
    case kMessageTypeRequest:
      if (NoServerAddress(log, state, arrival) ||
          !AcknowledgeLease(message, replyLength, log, state, arrival))
        return 0;
      reply = true;
      break;
    case kMessageTypeDecline:
    case kMessageTypeRelease:
      ForgetLease(message, type, log, state);
      break;
    default:
      break;
  }
  LogLeaseTable(state.leases, log);
  news.RefreshLeaseList();
  return reply ? 1 : 0;
}

bool IsLocalAddress(HostFacts& host, uint32_t address) {
  uint32_t addresses[kMostHostAddresses];
  const int count = KeptHostAddresses(host, addresses, kMostHostAddresses);
  for (int i = 0; i < count; ++i)
    if (addresses[i] == address) return true;
  return false;
}
