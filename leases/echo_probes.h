// The echo probes of many addresses at once, as a state machine that
// neither waits nor owns a socket: it is told the time, hands its requests
// to a sink and is given what the raw socket received. An address is
// probed with one echo at a time, each given the limit for its answer,
// until as many as were asked for went unanswered; an answer or an ICMP
// error about one of its echoes, or a send that fails, ends its probes as
// in use. A bounded number of addresses are probed at once; the others
// wait their turn in the order they were asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "leases/address_probe.h"
#include "platform/sockets.h"

// Where the echo requests go.
class EchoSink {
 public:
  virtual ~EchoSink() = default;
  // Sends request to ip (network order); false, with why (kSocketError,
  // kAccessDenied), when it could not be sent.
  virtual bool Send(uint32_t ip, const EchoPacket& request, ProbeOutcome* failure) = 0;
};

// What one echo of an address ended with.
struct EchoNews {
  uint32_t ip;
  int silentEchoes;    // of the address's echoes, those unanswered so far
  ProbeResult result;  // a time-out: this echo went unanswered
  bool ended;          // no further echo of the address is sent
};

class EchoProbes {
 public:
  // The most addresses whose echoes are out at once: as many as requests
  // may wait for probes (service/probe_desk.h), so that each waits for its
  // own probes alone.
  static constexpr size_t kMostAtOnce = 1024;
  // The most echoes asked for one address.
  static constexpr int kMostEchoes = 3;

  explicit EchoProbes(EchoSink& sink, uint32_t limitMs = kProbeLimitMs)
      : sink_(&sink), limitMs_(limitMs) {}

  // Sends the echoes from now on to sink.
  void UseSink(EchoSink& sink) { sink_ = &sink; }

  // Probes ip until echoes (at most kMostEchoes) went unanswered; the
  // probes of an address already under way go on until that many.
  void Probe(uint32_t ip, int echoes, uint32_t now);
  // A datagram of the raw socket. An answer to an echo taken after its
  // limit is as good as none.
  void Receive(const uint8_t* datagram, int length, uint32_t now);
  // Ends the echoes whose limit has passed, and sends the next ones.
  void Tick(uint32_t now);
  // Milliseconds until Tick has something to do (0: now); kNeverDue while
  // nothing is probed.
  static constexpr uint32_t kNeverDue = UINT32_MAX;
  uint32_t MsUntilDue(uint32_t now) const;

  // True while the address is probed or waits its turn.
  bool Probing(uint32_t ip) const;
  bool Idle() const { return running_.empty() && waiting_.empty(); }
  // What the echoes ended with since the last call, in order.
  std::vector<EchoNews> TakeNews();
  // Ends every probe, without news.
  void Clear();

 private:
  struct Run {
    uint32_t ip = 0;
    int wanted = 1;
    int silent = 0;
    // The echoes sent to ip and when, the last one out now.
    EchoPacket sent[kMostEchoes];
    uint32_t sentAt[kMostEchoes] = {};
    ProbeResult failure;  // what ended it, a time-out while none did
  };
  struct Asked {
    uint32_t ip;
    int echoes;
  };

  bool SendEcho(Run& run, uint32_t now);
  // Ends the run with its news; the run after it.
  std::map<uint32_t, Run>::iterator End(std::map<uint32_t, Run>::iterator run);
  void StartWaiting(uint32_t now);
  // The address whose echo the datagram answers or quotes, and which echo
  // of it; false when none.
  bool EchoOf(const ProbeDatagram& datagram, uint32_t* ip, int* echo) const;

  EchoSink* sink_;
  const uint32_t limitMs_;
  std::map<uint32_t, Run> running_;           // by address
  std::map<uint16_t, uint32_t> bySequence_;  // the address each echo out went to
  std::deque<Asked> waiting_;
  std::vector<EchoNews> news_;
};

// The raw ICMP socket that the probes send on and read from, opened at
// the first send and kept until closed.
class EchoSocket : public EchoSink {
 public:
  EchoSocket() = default;
  ~EchoSocket() override { Close(); }
  EchoSocket(const EchoSocket&) = delete;
  EchoSocket& operator=(const EchoSocket&) = delete;

  // Opens the socket unless it is open; false, with why, when it cannot be.
  bool Open(ProbeOutcome* failure);
  // Sets the time-to-live of what it sends; false, with why, on failure.
  bool SetTtl(int32_t ttl, ProbeOutcome* failure);
  bool Send(uint32_t ip, const EchoPacket& request, ProbeOutcome* failure) override;
  // Hands probes every datagram already queued (a bounded number a call);
  // false when the receive failed.
  bool ReadQueued(EchoProbes& probes, uint32_t now);
  void Close();
  SocketHandle handle() const { return socket_; }

 private:
  SocketHandle socket_ = kInvalidSocket;
};
