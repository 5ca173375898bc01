// What the server does with each boot request: offer, acknowledge, forget.
#pragma once

#include <cstdint>

#include "base/dhcp_message.h"
#include "base/lease_news.h"
#include "base/log_sink.h"
#include "config/fixed_addresses.h"
#include "leases/allocation.h"
#include "service/service_state.h"

// Decides a request that arrived by the interface of index arrival (0:
// not known) against state and turns message into the reply in place; the
// reply names this host's address on that interface, and a request that
// would be answered where this host has none is not. Each request decided
// is news for the lease list. Returns 1 when a reply of replyLength bytes
// is ready to be sent, 0 otherwise.
int HandleRequest(DhcpMessage& message, int32_t* replyLength, LogSink& log, LeaseNews& news,
                  ServiceState& state, int arrival);

// True when address (network order) is one of this host's addresses, as
// host keeps them.
bool IsLocalAddress(HostFacts& host, uint32_t address);

// The pool of state's settings in force, with their mask, less every fixed
// address of the settings: the pool never gives a client what the settings
// fix for another, nor its subnet's network or broadcast address; it
// probes with state's prober. fixed reads the store at the first question and must
// outlive the pool.
AddressPool SettingsPool(const ServiceState& state, FixedAddressSet* fixed);
