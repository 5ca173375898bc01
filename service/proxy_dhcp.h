// The proxy mode's answers (config/proxy_mode.h). A PXE or HTTP boot
// client (option 60 begins "PXEClient" or "HTTPClient") is offered, for
// its discover on the BOOTP port, no address but its boot file and this
// server; its request on the PXE boot-server port is acknowledged with
// the same. Every other message is the other server's, left to it with a
// line. No lease is taken.
#pragma once

#include <cstdint>

#include "base/dhcp_message.h"
#include "base/dhcp_request.h"
#include "base/log_sink.h"
#include "service/service_state.h"

// Where a boot client's request to the proxy's boot server goes (PXE 2.1).
constexpr uint16_t kPxeBootServerPort = 4011;

// The port a datagram came to, which tells what is answered there.
enum class ProxyPort {
  kBootp,       // 67: a discover is offered a boot file
  kBootServer,  // 4011: a request is acknowledged with it
};

// Decides a datagram of at least the header's length, read into request,
// that arrived on port by the interface of index arrival (0: not known),
// sent to destination (network order; 0 when not known), against state,
// and turns message
// into the reply in place. The reply names as this server the destination
// when that is an address of the arrival interface, else the interface's
// first address; a request that comes where this host has no address is
// not answered. True when a reply of replyLength bytes is ready.
bool AnswerAsProxy(DhcpMessage& message, const DhcpRequest& request, int32_t* replyLength,
                   LogSink& log, ServiceState& state, int arrival, ProxyPort port,
                   uint32_t destination);
