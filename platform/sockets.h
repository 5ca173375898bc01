// Sockets: UDP datagrams one by one and in batches, raw ICMP, the system's
// services list.
#pragma once

#include <cstdint>
#include <string>

// A socket handle as the service keeps it; kInvalidSocket when none.
using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Error codes the service tests for, in the platform's own numbering.
extern const int kErrorAccessDenied;    // raw socket refused (WSAEACCES, EPERM)
extern const int kErrorConnReset;       // ICMP port unreachable on receive
extern const int kErrorMessageTooLong;  // datagram longer than the buffer

// Starts and ends the sockets library (Winsock); no-ops on Linux.
bool SocketsStart();
void SocketsStop();

// The calling thread's last socket error, and setting it back.
int LastSocketError();
void SetLastSocketError(int code);

// Where a received datagram came from, by which interface it arrived and
// to which address it was sent.
struct PacketOrigin {
  uint32_t address;    // source address, network byte order
  uint16_t port;       // source port, host order
  int interfaceIndex;  // the arriving interface; 0 when unknown
  // The datagram's destination, network byte order (a broadcast address
  // for a broadcast); 0 when unknown.
  uint32_t destination;
};

// An IPv4 UDP socket; kInvalidSocket on failure (LastSocketError tells why).
SocketHandle UdpSocketOpen();
// Allows sends to 255.255.255.255.
bool SocketEnableBroadcast(SocketHandle socket);
// Makes each receive tell the interface the datagram arrived by and the
// address it was sent to.
bool SocketEnablePacketInfo(SocketHandle socket);
// Asks for a receive buffer of bytes; the system may cap it (Linux at
// net.core.rmem_max).
bool SocketSetReceiveBuffer(SocketHandle socket, int bytes);
// Binds to a network-order address and a host-order port.
bool SocketBind(SocketHandle socket, uint32_t address, uint16_t port);
// Receives one datagram of at most size bytes. Returns its length, or -1 on
// failure; a datagram longer than size fails with kErrorMessageTooLong.
// origin may be null.
int SocketReceive(SocketHandle socket, void* buffer, int size,
                  PacketOrigin* origin);
// Sends to a network-order address and host-order port; when via names an
// interface, the datagram leaves by that interface (a broadcast reply goes
// back out where its request came in). Returns the bytes sent or -1.
int SocketSendTo(SocketHandle socket, const void* data, int length,
                 uint32_t address, uint16_t port, const PacketOrigin* via);
// One slot of a batch receive: the buffer it fills and what arrived in it.
struct ReceivedDatagram {
  void* buffer;
  int size;             // the buffer's room
  int length;           // the bytes received into it
  bool tooLong;         // the datagram did not fit and is lost (kErrorMessageTooLong)
  PacketOrigin origin;  // as SocketReceive tells it
};
// Waits for one datagram, then takes those already queued behind it, at
// most count, into the slots in their order of arrival. Returns how many
// slots were filled (at least one), or -1 when the socket fails before the
// first (LastSocketError tells why). Linux takes them in one system call;
// Windows takes one datagram a call.
int SocketReceiveBatch(SocketHandle socket, ReceivedDatagram* slots, int count);
// As SocketReceiveBatch, but takes only what is already queued and returns
// 0 when nothing is, without waiting. Windows, where a look is as dear as
// a wait, always returns 0.
int SocketReceiveQueued(SocketHandle socket, ReceivedDatagram* slots, int count);
// The most datagrams one batch call passes to the system.
constexpr int kMostBatched = 64;

// One datagram of a batch send, and how its send went.
struct OutgoingDatagram {
  const void* data;
  int length;
  uint32_t address;         // network byte order
  uint16_t port;            // host order
  const PacketOrigin* via;  // as for SocketSendTo; may be null
  int sent;                 // after the send: the bytes sent, or -1
  int error;                // after the send: the error code when sent is -1
};
// Sends the datagrams in their order, each as SocketSendTo would, and
// fills in how each went; one that fails does not stop the others. Linux
// sends them in one system call while none fails; Windows one a call.
void SocketSendBatch(SocketHandle socket, OutgoingDatagram* datagrams, int count);

// Waits until the socket is readable: 1, 0 on time-out, -1 on failure.
int SocketWaitReadable(SocketHandle socket, uint32_t milliseconds);
// Closes the socket; a receive blocked on it in another thread fails.
void SocketClose(SocketHandle socket);
// Makes a receive blocked on the socket in another thread fail, and every
// later one; the thread then closes the socket with SocketClose once it has
// left. On Linux the socket stays open until then: a descriptor closed
// under a thread that still uses it could be taken by the next one opened.
// On Windows, where only a close ends a blocked receive, it is closed at
// once and that SocketClose has nothing left to do.
void SocketStopReceiving(SocketHandle socket);

// A raw IPv4 ICMP socket (needs administrator rights or CAP_NET_RAW);
// kInvalidSocket on failure, LastSocketError kErrorAccessDenied when refused.
SocketHandle RawIcmpSocketOpen();
// Sets the IP time-to-live of what the socket sends.
bool SocketSetTtl(SocketHandle socket, int ttl);

// The host-order port of a UDP service ("bootps", "bootpc") from the
// system's services list, or defaultPort when it has none. Each call looks
// it up anew.
uint16_t ServicePort(const char* name, uint16_t defaultPort);
// The path of the system's services list, whose stamp tells when a port
// looked up may have changed.
std::string ServicesFilePath();
