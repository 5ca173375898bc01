// The options of every reply: server identifier, the configured values, the
// boot file size, the domain name, the operator's extra options, the end.
#pragma once

#include <cstdint>
#include <string>

#include "base/dhcp_message.h"
#include "config/settings.h"
#include "service/host_facts.h"

// One row of the reply's option list: a fixed-size option (length > 0) whose
// code and length the general step writes, or one that writes itself.
struct ReplyOptionSpec {
  int32_t code;
  int8_t length;
};
extern const ReplyOptionSpec ReplyOptionSpecs[14];

// Writes siaddr and the options area of a reply whose yiaddr is set, with
// the values of record; returns the reply's length. With bootFileRoot (the
// folder TFTP serves) the boot file's size is that of the file TFTP serves
// for its name, and none when TFTP would refuse it; without, that of the
// file the name reaches from the current folder. Extra options that
// would not fit whole in the message are left out, so the end mark always
// fits. A request whose bytes 236-239
// are all zero gets the magic cookie there.
int32_t BuildReplyOptions(DhcpMessage& message, uint8_t replyType, const DhcpSettings& record,
                          const std::string& bootFileRoot, HostFacts& host);

// Writes siaddr (zero) and the options area of a nak: the message type 6,
// the server identifier of the replies that gave the client address
// (network order) under record's mask, and the end mark; returns the nak's
// length.
int32_t BuildNakOptions(DhcpMessage& message, uint32_t address, const DhcpSettings& record,
                        HostFacts& host);

// This host's address on the client's subnet, else its first address, else
// 127.0.0.1 (all network order), as host keeps them.
uint32_t FindInterfaceOnSubnet(HostFacts& host, uint32_t address, uint32_t mask);

bool SameSubnet(uint32_t first, uint32_t second, uint32_t mask);

// The size of the boot file a client fetches, as option 13 tells it: with
// bootFileRoot (the folder TFTP serves) that of the file TFTP serves for
// the name, and none when TFTP would refuse it; without, that of the file
// the name reaches from the current folder. False when there is none.
bool BootFileSize(const char* bootFile, const std::string& bootFileRoot, uint64_t* size);

// The lease time (option 51) and the renewal and rebinding times (58, 59)
// that a reply carries for a lease of this many minutes, in seconds.
uint32_t LeaseSeconds(int32_t leaseMinutes);
uint32_t RenewalSeconds(int32_t leaseMinutes);
