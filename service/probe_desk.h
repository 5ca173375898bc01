// The requests that wait for probes, and the probes they wait for. A
// request whose allocation must probe an address is parked here with what
// its probes found so far; the echoes of every parked request are out at
// once, from one raw socket, each with its deadline; and a request is
// handed back to be allocated again as soon as every address it waits for
// has been decided. The service thread serves the others meanwhile: no
// probe waits on it.
//
// An address is in use when an echo is answered or an ICMP error about
// one comes back. On a link of this host the echo also makes the system
// resolve the address's hardware address, which a host answers whatever
// its firewall does with the echo: an address whose echoes went
// unanswered is in use all the same when the neighbour table holds a
// hardware address for it that is not the requesting client's own. Off
// the links only the echo counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/dhcp_request.h"
#include "base/log_sink.h"
#include "leases/allocation.h"
#include "leases/echo_probes.h"
#include "platform/clock.h"
#include "platform/neighbour_table.h"
#include "platform/sockets.h"
#include "service/host_facts.h"

// A request that waits for the probes of addresses its allocation needs.
struct ParkedRequest {
  DhcpMessage message;  // as received; its reply is built in it
  DhcpRequest request;
  PacketOrigin origin;  // where it came from, and where its reply goes
  ProbeFindings findings;           // what its probes found so far
  std::vector<ProbeNeed> awaited;  // the probes not yet decided
};

class ProbeDesk {
 public:
  // The most requests that wait at once: a request past them is dropped,
  // and its client asks again.
  static constexpr size_t kMostParked = 1024;

  ProbeDesk() : probes_(socket_) {}
  ProbeDesk(const ProbeDesk&) = delete;
  ProbeDesk& operator=(const ProbeDesk&) = delete;

  // A test's sink for the echoes (null: the desk's raw socket again) and
  // its clock, in place of the tick count.
  void UseSink(EchoSink* sink) { probes_.UseSink(sink != nullptr ? *sink : socket_); }
  uint32_t (*clock)() = TickCount;
  // The system's neighbour table, or a test's.
  NeighbourEntry (*lookUpNeighbour)(uint32_t ip) = LookUpNeighbour;

  // The parked request of this client, or null.
  ParkedRequest* FindParked(const HardwareKey& hardware);
  // True while the address's probes run or wait their turn.
  bool Probing(uint32_t ip) const { return probes_.Probing(ip); }
  // Parks the request until each address in its awaited list has been
  // decided, probing those that are not probed yet; false, and the request
  // is dropped, when kMostParked wait already.
  bool Park(std::unique_ptr<ParkedRequest> parked);

  // The raw socket while it is open (kInvalidSocket otherwise), and the
  // milliseconds until an echo's limit passes (EchoProbes::kNeverDue while
  // nothing is probed).
  SocketHandle socket() const { return socket_.handle(); }
  uint32_t MsUntilDue() const { return probes_.MsUntilDue(clock()); }
  bool Idle() const { return parked_.empty() && probes_.Idle(); }

  // Takes what the raw socket received (a test hands datagrams to Receive
  // instead), ends the echoes whose limit passed, and decides the
  // addresses whose probes ended for each request that waits for them,
  // logging what decided. Returns the requests that wait for nothing more,
  // in the order they were parked. The socket closes once nothing is
  // probed.
  std::vector<std::unique_ptr<ParkedRequest>> Advance(LogSink& log, HostFacts& host);
  void Receive(const uint8_t* datagram, int length) {
    probes_.Receive(datagram, length, clock());
  }

  // Drops every parked request, without a reply, and every probe.
  void DropAll();
  size_t parkedCount() const { return parked_.size(); }

 private:
  void Decide(const EchoNews& news, LogSink& log, HostFacts& host);

  EchoSocket socket_;
  EchoProbes probes_;
  std::vector<std::unique_ptr<ParkedRequest>> parked_;  // in the order parked
};
