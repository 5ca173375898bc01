#include "leases/echo_probes.h"

#include <algorithm>

namespace {

// Room for the answer and for an error quoting the request, each with the
// largest IP headers.
constexpr int kReceiveBufferSize = 324;
// The most datagrams one ReadQueued takes: the raw socket sees every ICMP
// message of the host, and a flood of them must not hold the service.
constexpr int kMostReadAtOnce = 256;

ProbeOutcome OpenOrSendFailure() {
  return LastSocketError() == kErrorAccessDenied ? ProbeOutcome::kAccessDenied
                                                 : ProbeOutcome::kSocketError;
}

}  // namespace

void EchoProbes::Probe(uint32_t ip, int echoes, uint32_t now) {
  echoes = std::min(std::max(echoes, 1), kMostEchoes);
  const auto running = running_.find(ip);
  if (running != running_.end()) {
    running->second.wanted = std::max(running->second.wanted, echoes);
    return;
  }
  for (Asked& asked : waiting_)
    if (asked.ip == ip) {
      asked.echoes = std::max(asked.echoes, echoes);
      return;
    }
  waiting_.push_back({ip, echoes});
  StartWaiting(now);
}

void EchoProbes::StartWaiting(uint32_t now) {
  while (running_.size() < kMostAtOnce && !waiting_.empty()) {
    const Asked asked = waiting_.front();
    waiting_.pop_front();
    Run& run = running_[asked.ip];
    run.ip = asked.ip;
    run.wanted = asked.echoes;
    if (!SendEcho(run, now)) End(running_.find(asked.ip));
  }
}

// A send that fails ends the run, as in use: the caller ends it with the
// failure kept in its result.
bool EchoProbes::SendEcho(Run& run, uint32_t now) {
  EchoPacket& packet = run.sent[run.silent];
  packet = NextEchoPacket();
  run.sentAt[run.silent] = now;
  bySequence_[EchoSequence(packet)] = run.ip;
  return sink_->Send(run.ip, packet, &run.failure.outcome);
}

std::map<uint32_t, EchoProbes::Run>::iterator EchoProbes::End(
    std::map<uint32_t, Run>::iterator run) {
  const Run& ended = run->second;
  news_.push_back({ended.ip, ended.silent, ended.failure, true});
  for (int echo = 0; echo <= std::min(ended.silent, kMostEchoes - 1); ++echo)
    bySequence_.erase(EchoSequence(ended.sent[echo]));
  return running_.erase(run);
}

// The sequence finds the echo; what the datagram is must still fit it (an
// error names the address the echo went to).
bool EchoProbes::EchoOf(const ProbeDatagram& datagram, uint32_t* ip, int* echo) const {
  const auto sent = bySequence_.find(datagram.sequence);
  if (sent == bySequence_.end()) return false;
  const Run& run = running_.at(sent->second);
  for (int e = 0; e <= run.silent; ++e)
    if (ReadingFor(datagram, run.ip, run.sent[e]) != ProbeReading::kIgnored) {
      *ip = run.ip;
      *echo = e;
      return true;
    }
  return false;
}

// A late answer to an earlier echo of the address, taken while a later one
// waits, still tells that a host is there.
void EchoProbes::Receive(const uint8_t* datagram, int length, uint32_t now) {
  const ProbeDatagram read = ReadProbeDatagram(datagram, length);
  if (read.reading == ProbeReading::kIgnored) return;
  uint32_t ip;
  int echo;
  if (!EchoOf(read, &ip, &echo)) return;
  const auto found = running_.find(ip);
  Run& run = found->second;
  const uint32_t elapsed = now - run.sentAt[echo];
  if (read.reading == ProbeReading::kAnswer && elapsed > limitMs_ && echo == run.silent)
    return;  // late: Tick counts the echo unanswered
  switch (read.reading) {
    case ProbeReading::kAnswer:
      run.failure.outcome = ProbeOutcome::kAnswered;
      run.failure.roundTripMs = std::max<uint32_t>(elapsed, 1);
      run.failure.ttl = read.ttl;
      break;
    case ProbeReading::kUnreachable: run.failure.outcome = ProbeOutcome::kUnreachable; break;
    default: run.failure.outcome = ProbeOutcome::kTimeExceeded; break;
  }
  End(found);
  StartWaiting(now);
}

// Elapsed time is the difference of tick counts, so a tick count that
// wraps during a wait does not end it early or late.
void EchoProbes::Tick(uint32_t now) {
  for (auto it = running_.begin(); it != running_.end();) {
    Run& run = it->second;
    if (now - run.sentAt[run.silent] < limitMs_) {
      ++it;
      continue;
    }
    ++run.silent;
    if (run.silent >= run.wanted) {
      it = End(it);  // its news: silent to the last echo
      continue;
    }
    news_.push_back({run.ip, run.silent, ProbeResult{}, false});
    it = SendEcho(run, now) ? std::next(it) : End(it);
  }
  StartWaiting(now);
}

uint32_t EchoProbes::MsUntilDue(uint32_t now) const {
  uint32_t due = kNeverDue;
  for (const auto& [ip, run] : running_) {
    const uint32_t elapsed = now - run.sentAt[run.silent];
    due = std::min(due, elapsed >= limitMs_ ? 0 : limitMs_ - elapsed);
  }
  return due;
}

bool EchoProbes::Probing(uint32_t ip) const {
  if (running_.count(ip) != 0) return true;
  for (const Asked& asked : waiting_)
    if (asked.ip == ip) return true;
  return false;
}

std::vector<EchoNews> EchoProbes::TakeNews() {
  std::vector<EchoNews> news;
  news.swap(news_);
  return news;
}

void EchoProbes::Clear() {
  running_.clear();
  bySequence_.clear();
  waiting_.clear();
  news_.clear();
}

bool EchoSocket::Open(ProbeOutcome* failure) {
  if (socket_ != kInvalidSocket) return true;
  socket_ = RawIcmpSocketOpen();
  if (socket_ != kInvalidSocket) return true;
  *failure = OpenOrSendFailure();
  return false;
}

bool EchoSocket::SetTtl(int32_t ttl, ProbeOutcome* failure) {
  if (SocketSetTtl(socket_, ttl)) return true;
  *failure = OpenOrSendFailure();
  return false;
}

bool EchoSocket::Send(uint32_t ip, const EchoPacket& request, ProbeOutcome* failure) {
  if (!Open(failure)) return false;
  if (SocketSendTo(socket_, request.bytes, kEchoPacketSize, ip, 0, nullptr) == kEchoPacketSize)
    return true;
  *failure = OpenOrSendFailure();
  return false;
}

bool EchoSocket::ReadQueued(EchoProbes& probes, uint32_t now) {
  if (socket_ == kInvalidSocket) return true;
  uint8_t datagram[kReceiveBufferSize];
  for (int read = 0; read < kMostReadAtOnce && SocketWaitReadable(socket_, 0) == 1; ++read) {
    const int length = SocketReceive(socket_, datagram, sizeof datagram, nullptr);
    // Neither an answer nor an error about a request is this long (an
    // error quoting a DHCP reply of this host is), and the receive has
    // dropped it.
    if (length < 0 && LastSocketError() == kErrorMessageTooLong) continue;
    if (length < 0) return false;
    probes.Receive(datagram, length, now);
  }
  return true;
}

// The caller reads a failure's cause from the last socket error, which
// closing the socket must not overwrite.
void EchoSocket::Close() {
  if (socket_ == kInvalidSocket) return;
  const int error = LastSocketError();
  SocketClose(socket_);
  SetLastSocketError(error);
  socket_ = kInvalidSocket;
}
