#include "service/probe_desk.h"

#include <algorithm>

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

// What the probes of an address found for one request, with the level-12
// line that says what decided.
AddressUse Finding(const EchoNews& news, LogSink& log) {
  const AddressText address = FormatAddress(news.ip);
  if (!news.result.silent()) {
    LogMessage(12, log, "Probe of %s: in use, %s", address.text,
               InUseEvidence(news.result.outcome));
    return AddressUse::kInUse;
  }
  LogMessage(12, log, "Probe of %s: free, %d echoes unanswered", address.text,
             news.silentEchoes);
  return AddressUse::kFree;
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
void ProbeDesk::Decide(const EchoNews& news, LogSink& log, HostFacts&) {
  int stillWanted = 0;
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
      parked->findings[news.ip] = Finding(news, log);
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
