/*
 * Runs requests through the service's handling without real echoes or real waiting. SetUp gives
 * the probe desk a recording sink and a clock moved by hand, and Load fills the settings and the
 * lease table from ini text. An echo the desk sends takes the next outcome of its address's script
 * and is queued; RunProbes then delivers the queued outcomes, resumes the requests the desk gives
 * back and moves the clock, round after round. Scripts, counts and clock are static, so SetUp must
 * reset them before each test.
 */
#include "tests/service_fixture.h"

#include "base/event_log.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/service_start.h"
#include "platform/host.h"
#include "platform/sockets.h"
#include "tests/packets.h"

std::map<uint32_t, std::vector<ProbeOutcome>> ServiceTest::scripts_;
std::map<uint32_t, int> ServiceTest::probes_;
uint32_t ServiceTest::Now = 0;

void UseTestHost(HostFacts& host) {
  host.host.listAddresses = [](uint32_t* out, int max) {
    if (max < 1) return 0;
    out[0] = ParseAddress("10.0.0.1");
    return 1;
  };
  host.host.listInterfaces = [] {
    return std::vector<HostInterface>{
        {1, {"eth0"}, {{ParseAddress("10.0.0.1"), ParseAddress("255.255.255.0")}}}};
  };
}

void ServiceTest::SetUp() {
  ASSERT_TRUE(SocketsStart());  // the host's name and addresses need it
  CopyText(state.settings.IniPath, sizeof state.settings.IniPath, sandbox.iniPath().c_str());
  scripts_.clear();
  probes_.clear();
  Now = 1000;
  state.probes.UseSink(&echoes_);
  state.probes.clock = [] { return Now; };
}

void ServiceTest::Load(const std::string& dhcpLines) {
  sandbox.WriteIni("[DHCP]\n" + dhcpLines);
  LoadSettings(window, state.settings, &window.form);
  SizeLeaseTable(window, state.settings.record, state.leases);
  window.lines.clear();
}

void ServiceTest::ScriptProbe(const char* address, std::vector<ProbeOutcome> results) {
  scripts_[ParseAddress(address)] = std::move(results);
}

int ServiceTest::ProbesOf(const char* address) {
  return probes_[ParseAddress(address)];
}

int ServiceTest::ProbeCount() {
  int count = 0;
  for (const auto& probe : probes_) count += probe.second;
  return count;
}

ProbeOutcome ServiceTest::NextEcho(uint32_t ip) {
  std::vector<ProbeOutcome>& script = scripts_[ip];
  // The count before this echo is the index into the script: with two outcomes, the first two
  // echoes take entries 0 and 1, and the third finds 2 < 2 false and times out.
  const int used = probes_[ip]++;
  return used < static_cast<int>(script.size()) ? script[used] : ProbeOutcome::kTimeout;
}

bool ServiceTest::ScriptedEchoes::Send(uint32_t ip, const EchoPacket& request,
                                       ProbeOutcome* failure) {
  const ProbeOutcome outcome = NextEcho(ip);
  if (outcome == ProbeOutcome::kSocketError || outcome == ProbeOutcome::kAccessDenied) {
    *failure = outcome;
    return false;
  }
  sent.push_back({ip, request, outcome});
  return true;
}

// An answer or an error comes back at once, as the raw socket hands it
// over; silence is the clock moving past the limit.
void ServiceTest::DeliverScriptedAnswers() {
  std::vector<ScriptedEchoes::Sent> sent;
  // Emptied before delivery, so that an echo sent while an answer is being received waits for the
  // next round instead of changing the list under the loop.
  sent.swap(echoes_.sent);
  for (const ScriptedEchoes::Sent& echo : sent) {
    std::vector<uint8_t> datagram;
    switch (echo.outcome) {
      case ProbeOutcome::kAnswered: datagram = EchoReplyDatagram(echo.ip, echo.request); break;
      case ProbeOutcome::kUnreachable:
        datagram = IcmpErrorDatagram(3, echo.ip, echo.request);
        break;
      case ProbeOutcome::kTimeExceeded:
        datagram = IcmpErrorDatagram(11, echo.ip, echo.request);
        break;
      default: continue;
    }
    state.probes.Receive(datagram.data(), static_cast<int>(datagram.size()));
  }
}

std::vector<ServiceTest::Resumed> ServiceTest::RunProbes() {
  std::vector<Resumed> answered;
  // The bound makes a desk that never goes idle fail the expectation below instead of hanging the
  // test.
  for (int round = 0; round < 1000 && !state.probes.Idle(); ++round) {
    DeliverScriptedAnswers();
    for (std::unique_ptr<ParkedRequest>& parked : state.probes.Advance(window, state.host)) {
      const std::optional<BuiltReply> reply = ResumeRequest(parked, window, window, state);
      if (reply) answered.push_back({parked->message, *reply});
    }
    // The clock moves only when no echo awaits its scripted outcome; otherwise a limit could pass
    // before an answer already queued was delivered.
    if (echoes_.sent.empty() && !state.probes.Idle()) Now += state.probes.MsUntilDue();
  }
  EXPECT_TRUE(state.probes.Idle()) << "the probes never ended";
  return answered;
}

int32_t ServiceTest::HandleProbing(DhcpMessage& message, int arrival) {
  PacketOrigin origin{};
  origin.interfaceIndex = arrival;
  const std::optional<BuiltReply> reply =
      HandleRequest(message, ReadRequest(message), window, window, state, origin);
  if (reply) return reply->length;
  // No reply means the request was parked or dropped; with nothing parked the desk is idle and
  // this returns an empty list at once.
  const std::vector<Resumed> resumed = RunProbes();
  if (resumed.empty()) return 0;
  EXPECT_EQ(resumed.size(), 1u);
  message = resumed.front().message;
  return resumed.front().reply.length;
}
