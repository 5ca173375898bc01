// What the server does with each boot request: offer, acknowledge, forget.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "service/dhcp_message.h"

// Decides a request and turns message into the reply in place. Returns 1
// when a reply of replyLength bytes is ready to be sent, 0 otherwise.
int HandleRequest(DhcpMessage& message, int32_t* replyLength, WindowHandle window);

// True when address (network order) is one of this host's addresses.
bool IsLocalAddress(uint32_t address);
