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
  for (Run& run : running_)
    if (run.ip == ip) {
      run.wanted = std::max(run.wanted, echoes);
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
    Run run;
    run.ip = asked.ip;
    run.wanted = asked.echoes;
    running_.push_back(run);
    SendEcho(running_.back(), now);
  }
}

// A send that fails ends the run at once, as in use.
void EchoProbes::SendEcho(Run& run, uint32_t now) {
  EchoPacket& packet = run.sent[run.silent];
  packet = NextEchoPacket();
  run.sentAt[run.silent] = now;
  ProbeOutcome failure = ProbeOutcome::kSocketError;
  if (sink_->Send(run.ip, packet, &failure)) return;
  ProbeResult result;
  result.outcome = failure;
  End(static_cast<size_t>(&run - running_.data()), result);
}

void EchoProbes::End(size_t index, const ProbeResult& result) {
  const Run& run = running_[index];
  news_.push_back({run.ip, run.silent, result, true});
  running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool EchoProbes::EchoOf(const ProbeDatagram& datagram, size_t* run, int* echo) const {
  for (size_t i = 0; i < running_.size(); ++i)
    for (int e = 0; e <= running_[i].silent; ++e)
      if (ReadingFor(datagram, running_[i].ip, running_[i].sent[e]) != ProbeReading::kIgnored) {
        *run = i;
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
  size_t index;
  int echo;
  if (!EchoOf(read, &index, &echo)) return;
  const Run& run = running_[index];
  const uint32_t elapsed = now - run.sentAt[echo];
  if (read.reading == ProbeReading::kAnswer && elapsed > limitMs_ && echo == run.silent)
    return;  // late: Tick counts the echo unanswered
  ProbeResult result;
  switch (read.reading) {
    case ProbeReading::kAnswer:
      result.outcome = ProbeOutcome::kAnswered;
      result.roundTripMs = std::max<uint32_t>(elapsed, 1);
      result.ttl = read.ttl;
      break;
    case ProbeReading::kUnreachable: result.outcome = ProbeOutcome::kUnreachable; break;
    default: result.outcome = ProbeOutcome::kTimeExceeded; break;
  }
  End(index, result);
  StartWaiting(now);
}

// Elapsed time is the difference of tick counts, so a tick count that
// wraps during a wait does not end it early or late.
void EchoProbes::Tick(uint32_t now) {
  for (size_t i = 0; i < running_.size();) {
    Run& run = running_[i];
    if (now - run.sentAt[run.silent] < limitMs_) {
      ++i;
      continue;
    }
    ++run.silent;
    const bool last = run.silent >= run.wanted;
    news_.push_back({run.ip, run.silent, ProbeResult{}, last});
    if (last) {
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const size_t before = running_.size();
    SendEcho(run, now);
    if (running_.size() == before) ++i;  // else the failed send ended it
  }
  StartWaiting(now);
}

uint32_t EchoProbes::MsUntilDue(uint32_t now) const {
  uint32_t due = kNeverDue;
  for (const Run& run : running_) {
    const uint32_t elapsed = now - run.sentAt[run.silent];
    due = std::min(due, elapsed >= limitMs_ ? 0 : limitMs_ - elapsed);
  }
  return due;
}

bool EchoProbes::Probing(uint32_t ip) const {
  for (const Run& run : running_)
    if (run.ip == ip) return true;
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
