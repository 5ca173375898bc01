// The options of every reply: server identifier, the configured values, the
// boot file size, the domain name, the operator's extra options, the end.
#pragma once

#include <cstdint>
#include <string>

#include "base/dhcp_message.h"
#include "base/dhcp_request.h"
#include "config/settings.h"
#include "service/host_facts.h"

// One row of the reply's option list: a fixed-size option (length > 0) whose
// code and length the general step writes, or one that writes itself.
struct ReplyOptionSpec {
  int32_t code;
  int8_t length;
};
extern const ReplyOptionSpec ReplyOptionSpecs[14];

// Writes siaddr, file (the boot file that service/boot_file_choice.h
// chooses for request, the record read from message before the reply
// overwrites it) and the options area of a reply whose yiaddr is
// set, with the values of record and serverId (network order) as this
// server's address; returns the reply's length. With bootFileRoot (the
// folder TFTP serves) the boot file's size is that of the file TFTP serves
// for its name, and none when TFTP would refuse it; without, that of the
// file the name reaches from the current folder. Extra options that
// would not fit whole in the message are left out, so the end mark always
// fits. A request whose bytes 236-239
// are all zero gets the magic cookie there.
int32_t BuildReplyOptions(DhcpMessage& message, const DhcpRequest& request, uint8_t replyType,
                          const DhcpSettings& record,
                          const std::string& bootFileRoot, uint32_t serverId);

// Writes siaddr (zero) and the options area of a nak: the message type 6,
// serverId as the server identifier, and the end mark; returns the nak's
// length.
int32_t BuildNakOptions(DhcpMessage& message, uint32_t serverId);

// The address a reply to a client given address names as this server
// (option 54, option 7, siaddr), as host keeps its addresses now: of those
// on the interface the request arrived by (arrival; all of the host's when
// it is 0 or no interface of the host), the one on the client's subnet,
// else the one on the pool's, else the first; 0 when there is none. Never
// a loopback address. All network order.
uint32_t FindInterfaceOnSubnet(HostFacts& host, int arrival, uint32_t address,
                               const DhcpSettings& record);

// The same choice among these addresses.
uint32_t ServerAddressAmong(const uint32_t* addresses, int count, uint32_t address,
                            const DhcpSettings& record);

bool SameSubnet(uint32_t first, uint32_t second, uint32_t mask);

// The size of the boot file a client fetches, as option 13 tells it: with
// bootFileRoot (the folder TFTP serves) that of the file TFTP serves for
// the name, and none when TFTP would refuse it; without, that of the file
// the name reaches from the current folder. False when there is none.
bool BootFileSize(const char* bootFile, const std::string& bootFileRoot, uint64_t* size);

// The URL a UEFI HTTP boot client is told for bootFile (HttpBootFile): a
// URL as it is; a name under the root as the file served over HTTP on
// httpPort at serverId (network order), '\' read as '/' and any byte but
// a letter, a digit and "-._~/" percent-escaped.
std::string HttpBootUrl(const char* bootFile, uint32_t serverId, int32_t httpPort);

// The lease time (option 51) and the renewal and rebinding times (58, 59)
// that a reply carries for a lease of this many minutes, in seconds.
uint32_t LeaseSeconds(int32_t leaseMinutes);
uint32_t RenewalSeconds(int32_t leaseMinutes);
