// What the server does with each boot request: offer, acknowledge, forget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/dhcp_message.h"
#include "base/dhcp_request.h"
#include "base/lease_news.h"
#include "base/log_sink.h"
#include "config/fixed_addresses.h"
#include "leases/allocation.h"
#include "service/probe_desk.h"
#include "service/service_state.h"

// A reply ready in the request's message: its length and message type.
struct BuiltReply {
  int32_t length;
  uint8_t type;
};

// Decides a request, read once into request, that came from origin (by
// the interface of its index; 0: not known) against state and turns
// message into the reply in place; the reply names this host's address on
// that interface, and a request that would be answered where this host
// has none is not. Each request decided is news for the lease list.
// Returns the reply when one is ready; none when nothing is to be sent
// now. A request whose allocation must probe first is parked in state's
// probe desk and answered when it resumes (ResumeRequest); a client that
// asks again meanwhile starts no second probe: its newest request waits
// in place of the one before.
std::optional<BuiltReply> HandleRequest(DhcpMessage& message, const DhcpRequest& request,
                                        LogSink& log, LeaseNews& news, ServiceState& state,
                                        const PacketOrigin& origin);

// Goes on with a parked request whose probes have ended: it is allocated
// again with what they found, and either answered in its message, or
// parked again (parked is then null) when it must probe further
// addresses, or not answered.
std::optional<BuiltReply> ResumeRequest(std::unique_ptr<ParkedRequest>& parked, LogSink& log,
                                        LeaseNews& news, ServiceState& state);

// True when address (network order) is one of this host's addresses, as
// host keeps them.
bool IsLocalAddress(HostFacts& host, uint32_t address);

// The pool of state's settings in force, with their mask, less every fixed
// address of the settings: the pool never gives a client what the settings
// fix for another, nor its subnet's network or broadcast address, nor as a
// new address one that state's probe desk is probing. fixed reads the
// store at the first question and must outlive the pool.
AddressPool SettingsPool(const ServiceState& state, FixedAddressSet* fixed);
