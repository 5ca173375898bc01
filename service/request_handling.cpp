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
BuiltReply BuildReply(DhcpMessage& message, const DhcpRequest& request, uint32_t address,
                      uint8_t type, ServiceState& state, int arrival) {
  const DhcpSettings& record = state.settings.record;
  message.op = 2;
  message.yiaddr = address;
  return {BuildReplyOptions(message, request, type, record, state.bootFileRoot,
                            FindInterfaceOnSubnet(state.host, arrival, address, record)),
          type};
}

// A nak: no address, no boot server or file, and the options of a nak.
BuiltReply BuildNak(DhcpMessage& message, uint32_t address, ServiceState& state, int arrival) {
  message.op = 2;
  message.ciaddr = 0;
  message.yiaddr = 0;
  std::memset(message.sname, 0, sizeof message.sname);
  std::memset(message.file, 0, sizeof message.file);
  return {BuildNakOptions(message, FindInterfaceOnSubnet(state.host, arrival, address,
                                                         state.settings.record)),
          kMessageTypeNak};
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
void AcknowledgeWithHostName(const DhcpRequest& request, LeaseEntry* lease,
                             ServiceState& state) {
  AcknowledgeLeaseEntry(state.leases, lease, CalendarSeconds());
  if (request.hostName.present)
    state.journal.NoteHostName(lease->ip, request.hostName.bytes, request.hostName.length);
}

// Parks a request until the addresses it needs are probed; a desk that is
// full drops it, and the client asks again.
void ParkForProbes(std::unique_ptr<ParkedRequest> parked, std::vector<ProbeNeed> needs,
                   LogSink& log, ServiceState& state) {
  parked->awaited = std::move(needs);
  const MacText client = FormatMac(parked->request.hardware.bytes, parked->request.hardware.length);
  if (!state.probes.Park(std::move(parked)))
    LogMessage(5, log, "Request of %s dropped: %d requests wait for probes already", client.text,
               static_cast<int>(ProbeDesk::kMostParked));
}

// The choice of the client's lease with what its probes found so far: a
// reply with its address, or the addresses to probe first in needs, or
// neither when no address can be given. A BOOTP client asks once and keeps
// the address it is given: its reply is a lease that the client counts on,
// acknowledged as it is made, so that the lease file keeps it and only the
// reuse rules give it to another.
std::optional<BuiltReply> AllocateAndOffer(DhcpMessage& message, const DhcpRequest& request,
                                           int arrival, const ProbeFindings& findings,
                                           LogSink& log, ServiceState& state,
                                           std::vector<ProbeNeed>* needs) {
  FixedAddressSet fixedAddresses(state.settings);
  Allocation allocation =
      AllocateAddress(log, state.leases, SettingsPool(state, &fixedAddresses), message.ciaddr,
                      request.hardware.bytes, request.hardware.length, findings);
  if (!allocation.needs.empty()) {
    *needs = std::move(allocation.needs);
    return std::nullopt;
  }
  if (allocation.lease == nullptr) {
    LogMessage(1, log, "no more address or address previously allocated by another server");
    return std::nullopt;
  }
  const uint32_t address = allocation.lease->ip;
  LogMessage(2, log, "%s: proposed address %s", request.cookie ? "DHCP" : "BOOTP",
             FormatAddress(address).text);
  if (request.type == kMessageTypeBootp) AcknowledgeWithHostName(request, allocation.lease, state);
  return BuildReply(message, request, address, kMessageTypeOffer, state, arrival);
}

// A client with a fixed address is offered it at once. A client whose
// request waits for probes already starts none: its newest request takes
// the place of the one before, to be answered when the probes end.
std::optional<BuiltReply> OfferAddress(DhcpMessage& message, const DhcpRequest& request,
                                       LogSink& log, ServiceState& state,
                                       const PacketOrigin& origin) {
  if (const std::optional<uint32_t> fixed = LookupStaticAddress(state.settings, message)) {
    LogMessage(0, log, "%s: statically assigned to address %s", ClientMac(message).text,
               FormatAddress(*fixed).text);
    return BuildReply(message, request, *fixed, kMessageTypeOffer, state,
                      origin.interfaceIndex);
  }
  if (HardwareAddressUnfit(message, log)) return std::nullopt;
  if (request.requestedAddress) {
    message.ciaddr = *request.requestedAddress;
    LogMessage(5, log, "Client requested address %s", FormatAddress(message.ciaddr).text);
  }
  if (ParkedRequest* waiting = state.probes.FindParked(request.hardware)) {
    waiting->message = message;
    waiting->request = request;
    waiting->origin = origin;
    LogMessage(12, log, "%s waits for the probes of its request", ClientMac(message).text);
    return std::nullopt;
  }
  std::vector<ProbeNeed> needs;
  const std::optional<BuiltReply> reply = AllocateAndOffer(
      message, request, origin.interfaceIndex, ProbeFindings{}, log, state, &needs);
  if (!needs.empty()) {
    auto parked = std::make_unique<ParkedRequest>();
    parked->message = message;
    parked->request = request;
    parked->origin = origin;
    ParkForProbes(std::move(parked), std::move(needs), log, state);
  }
  return reply;
}

// With a requested address the answer depends on it alone; without one, on
// whether the server identifier, if any, names this host. An accepted lease
// on another client's fixed address is dropped, and the client told so.
std::optional<BuiltReply> AcknowledgeLease(DhcpMessage& message, const DhcpRequest& request,
                                           LogSink& log, ServiceState& state, int arrival) {
  if (const std::optional<uint32_t> fixed = LookupStaticAddress(state.settings, message))
    return BuildReply(message, request, *fixed, kMessageTypeAck, state, arrival);
  if (HardwareAddressUnfit(message, log)) return std::nullopt;
  LeaseEntry* lease =
      FindLeaseByMac(state.leases, request.hardware.bytes, request.hardware.length);
  if (lease == nullptr) return std::nullopt;
  bool accepted = true;
  if (request.serverId) accepted = IsLocalAddress(state.host, *request.serverId);
  // What the refusal names without option 50.
  const uint32_t requested = request.requestedAddress.value_or(lease->ip);
  if (request.requestedAddress) accepted = requested == lease->ip;
  if (!accepted) {
    LogMessage(5, log,
               "Client requested address %s which was not allocated by quarvin",
               FormatAddress(requested).text);
    WithdrawAcknowledgement(state.leases, lease);
    return std::nullopt;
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
    return BuildNak(message, address, state, arrival);
  }
  AcknowledgeWithHostName(request, lease, state);
  LogMessage(5, log, "Previously allocated address acked");
  return BuildReply(message, request, lease->ip, kMessageTypeAck, state, arrival);
}

// A reply must name this server by an address the client can reach: on a
// link that has none yet (a service started before its network card has
// its address), the request waits for the client's next try, before it
// takes a lease.
bool NoServerAddress(LogSink& log, ServiceState& state, int arrival) {
  if (FindInterfaceOnSubnet(state.host, arrival, 0, state.settings.record) != 0) return false;
  LogNoServerAddress(log, state.host, arrival);
  return true;
}

// A declined address is in use by some other host: the client loses the
// entry, so that it is not offered the same address again. A released
// address is free: the client keeps its entry and gets it back.
void ForgetLease(const DhcpMessage& message, const DhcpRequest& request, LogSink& log,
                 ServiceState& state) {
  LeaseEntry* lease =
      FindLeaseByMac(state.leases, request.hardware.bytes, request.hardware.length);
  if (lease == nullptr) return;
  if (request.type == kMessageTypeDecline) {
    if (!request.requestedAddress) return;
    LogMessage(5, log, "item destroyed");
    ForgetLeaseHolder(state.leases, lease);
  } else {
    LogMessage(5, log, "item %s released", ClientMac(message).text);
    ReleaseLeaseEntry(state.leases, lease);
  }
}

// What every request decided ends with, answered or not.
void ShowLeases(LogSink& log, LeaseNews& news, ServiceState& state) {
  LogLeaseTable(state.leases, log);
  news.RefreshLeaseList();
}

}  // namespace

AddressPool SettingsPool(const ServiceState& state, FixedAddressSet* fixed) {
  const DhcpSettings& record = state.settings.record;
  const ProbeDesk& probes = state.probes;
  return AddressPool{record.poolStart, record.poolSize, record.mask,
                     [fixed](uint32_t ip) { return fixed->Contains(ip); },
                     [&probes](uint32_t ip) { return probes.Probing(ip); }};
}

std::optional<BuiltReply> HandleRequest(DhcpMessage& message, const DhcpRequest& request,
                                        LogSink& log, LeaseNews& news, ServiceState& state,
                                        const PacketOrigin& origin) {
  if (message.yiaddr != 0 && message.yiaddr != kNoAddress) return std::nullopt;
  LogMessage(5, log, "Rcvd %s Msg for IP %s, Mac %s", MessageTypeName(request.type),
             FormatAddress(message.ciaddr).text, ClientMac(message).text);
  ReportLeasedFixedAddresses(log, state);

  std::optional<BuiltReply> reply;
  const int arrival = origin.interfaceIndex;
  switch (request.type) {
    case kMessageTypeBootp:
    case kMessageTypeDiscover:
      if (NoServerAddress(log, state, arrival)) return std::nullopt;
      reply = OfferAddress(message, request, log, state, origin);
      if (!reply) return std::nullopt;
      break;
    case kMessageTypeRequest:
      if (NoServerAddress(log, state, arrival)) return std::nullopt;
      reply = AcknowledgeLease(message, request, log, state, arrival);
      if (!reply) return std::nullopt;
      break;
    case kMessageTypeDecline:
    case kMessageTypeRelease:
      ForgetLease(message, request, log, state);
      break;
    default:
      break;
  }
  ShowLeases(log, news, state);
  return reply;
}

// The request is answered by the interface it came in on, which may have
// lost its address while the probes ran.
std::optional<BuiltReply> ResumeRequest(std::unique_ptr<ParkedRequest>& parked, LogSink& log,
                                        LeaseNews& news, ServiceState& state) {
  const int arrival = parked->origin.interfaceIndex;
  if (NoServerAddress(log, state, arrival)) return std::nullopt;
  std::vector<ProbeNeed> needs;
  const std::optional<BuiltReply> reply = AllocateAndOffer(
      parked->message, parked->request, arrival, parked->findings, log, state, &needs);
  if (!needs.empty()) {
    ParkForProbes(std::move(parked), std::move(needs), log, state);
    return std::nullopt;
  }
  if (reply) ShowLeases(log, news, state);
  return reply;
}

bool IsLocalAddress(HostFacts& host, uint32_t address) {
  uint32_t addresses[kMostHostAddresses];
  const int count = KeptHostAddresses(host, addresses, kMostHostAddresses);
  for (int i = 0; i < count; ++i)
    if (addresses[i] == address) return true;
  return false;
}
