#include "service/probe_desk.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/event_log.h"
#include "base/text.h"

namespace {

const char* InUseEvidence(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::kAnswered: return "it answered an echo";
    case ProbeOutcome::kUnreachable: return "a destination unreachable came back";
    case ProbeOutcome::kTimeExceeded: return "a time exceeded came back";
    case ProbeOutcome::kAccessDenied: return "the echo could not be sent: not allowed";
    case ProbeOutcome::kSocketError: return "the echo could not be sent";
    default: return "the wait for its answer failed";
  }
}

bool IsClientsOwn(const NeighbourEntry& neighbour, const HardwareKey& client) {
  const size_t length = std::min<size_t>(client.length, sizeof client.bytes);
  return neighbour.hardwareLength == length &&
         std::memcmp(neighbour.hardware, client.bytes, length) == 0;
}

// What decides, for each request that waits, an address whose echoes
// went unanswered: off the links the echoes alone; on a link, the
// neighbour table as well, read once for all of them.
struct Silence {
  bool onLink;
  NeighbourEntry neighbour;
};

// What the probes of an address found for one request, with the level-12
// line that says which evidence decided.
AddressUse Finding(const EchoNews& news, const Silence& silence, const HardwareKey& client,
                   LogSink& log) {
  const AddressText address = FormatAddress(news.ip);
  if (!news.result.silent()) {
    LogMessage(12, log, "Probe of %s: in use, %s", address.text,
               InUseEvidence(news.result.outcome));
    return AddressUse::kInUse;
  }
  const int echoes = news.silentEchoes;
  if (!silence.onLink) {
    LogMessage(12, log, "Probe of %s: free, %d echoes unanswered off the links of this host",
               address.text, echoes);
    return AddressUse::kFree;
  }
  const NeighbourEntry& neighbour = silence.neighbour;
  if (!neighbour.resolved) {
    LogMessage(12, log,
               "Probe of %s: free, %d echoes unanswered and no hardware address in the "
               "neighbour table",
               address.text, echoes);
    return AddressUse::kFree;
  }
  if (IsClientsOwn(neighbour, client)) {
    LogMessage(12, log,
               "Probe of %s: free, %d echoes unanswered and the neighbour table holds the "
               "client's own hardware address",
               address.text, echoes);
    return AddressUse::kFree;
  }
  LogMessage(12, log,
             "Probe of %s: in use, %d echoes unanswered but the neighbour table holds %s",
             address.text, echoes, FormatMac(neighbour.hardware, neighbour.hardwareLength).text);
  return AddressUse::kInUse;
}

}  // namespace

ParkedRequest* ProbeDesk::FindParked(const HardwareKey& hardware) {
  for (const std::unique_ptr<ParkedRequest>& parked : parked_)
    if (SameHardware(parked->request.hardware, hardware)) return parked.get();
  return nullptr;
}

bool ProbeDesk::Park(std::unique_ptr<ParkedRequest> parked) {
  if (parked_.size() >= kMostParked) return false;
  const uint32_t now = clock();
  for (const ProbeNeed& need : parked->awaited) probes_.Probe(need.ip, need.echoes, now);
  parked_.push_back(std::move(parked));
  return true;
}

// An answer or an error decides for every request that waits; silence
// only for those that asked no more echoes than went unanswered. Probes
// that ended short of what a request asked (it came after their last echo
// went out) begin again for it.
void ProbeDesk::Decide(const EchoNews& news, LogSink& log, HostFacts& host) {
  int stillWanted = 0;
  std::optional<Silence> silence;
  for (const std::unique_ptr<ParkedRequest>& parked : parked_) {
    std::vector<ProbeNeed>& awaited = parked->awaited;
    for (auto need = awaited.begin(); need != awaited.end();) {
      if (need->ip != news.ip) {
        ++need;
        continue;
      }
      if (news.result.silent() && news.silentEchoes < need->echoes) {
        stillWanted = std::max(stillWanted, need->echoes);
        ++need;
        continue;
      }
      if (news.result.silent() && !silence) {
        silence.emplace();
        silence->onLink = KeptOnLink(host, news.ip);
        if (silence->onLink) silence->neighbour = lookUpNeighbour(news.ip);
      }
      parked->findings[news.ip] =
          Finding(news, silence.value_or(Silence{}), parked->request.hardware, log);
      need = awaited.erase(need);
    }
  }
  if (news.ended && stillWanted > 0) probes_.Probe(news.ip, stillWanted, clock());
}

std::vector<std::unique_ptr<ParkedRequest>> ProbeDesk::Advance(LogSink& log, HostFacts& host) {
  const uint32_t now = clock();
  if (!socket_.ReadQueued(probes_, now)) socket_.Close();  // the next echo opens it again
  probes_.Tick(now);
  for (const EchoNews& news : probes_.TakeNews()) Decide(news, log, host);
  std::vector<std::unique_ptr<ParkedRequest>> ready;
  for (auto parked = parked_.begin(); parked != parked_.end();) {
    if (!(*parked)->awaited.empty()) {
      ++parked;
      continue;
    }
    ready.push_back(std::move(*parked));
    parked = parked_.erase(parked);
  }
  if (probes_.Idle()) socket_.Close();
  return ready;
}

void ProbeDesk::DropAll() {
  parked_.clear();
  probes_.Clear();
  socket_.Close();
}
