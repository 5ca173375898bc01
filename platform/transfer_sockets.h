// What the TFTP server's sockets need beyond the service's: a wait on many
// sockets at once, the port a socket was given, and an interface's MTU.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

// Waits until one of count sockets is readable, or milliseconds pass
// (kWaitForever: no limit). Sets readable[i] for each that is; returns how
// many are, 0 on time-out, -1 on failure.
constexpr uint32_t kWaitForever = UINT32_MAX;
int SocketsWaitReadable(const SocketHandle* sockets, int count, uint32_t milliseconds,
                        bool* readable);

// As SocketsWaitReadable, without a sleep: polls again and again, for up
// to microseconds, until one is readable. An answer a peer sends within
// tens of microseconds is then taken at once, where a thread asleep in a
// wait is woken only later. Windows polls once: under Wine each poll is a
// round trip to the server that every thread of the program shares.
int SocketsSpinReadable(const SocketHandle* sockets, int count, uint32_t microseconds,
                        bool* readable);

// The host-order port a bound socket has (the one the system chose for a
// bind to port 0); 0 when it cannot be told.
uint16_t SocketLocalPort(SocketHandle socket);

// The MTU of the interface of that index (PacketOrigin::interfaceIndex);
// 0 when it is unknown.
int InterfaceMtu(int interfaceIndex);
