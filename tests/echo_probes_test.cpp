// The probes as a state machine, on the test's clock: what each echo ends
// with, when the next one leaves, and how many are out at once.
#include "leases/echo_probes.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/text.h"
#include "tests/packets.h"

namespace {

uint32_t Ip(const char* text) { return ParseAddress(text); }

struct Echo {
  uint32_t ip;
  EchoPacket request;
};

// Records each echo; an address in failing fails its send.
class RecordingSink : public EchoSink {
 public:
  bool Send(uint32_t ip, const EchoPacket& request, ProbeOutcome* failure) override {
    if (ip == failing) {
      *failure = ProbeOutcome::kAccessDenied;
      return false;
    }
    sent.push_back({ip, request});
    return true;
  }
  std::vector<Echo> sent;
  uint32_t failing = 0;
};

class EchoProbesTest : public ::testing::Test {
 protected:
  void Answer(const Echo& echo, uint32_t now) {
    const std::vector<uint8_t> reply = EchoReplyDatagram(echo.ip, echo.request);
    probes.Receive(reply.data(), static_cast<int>(reply.size()), now);
  }
  void Error(uint8_t type, const Echo& echo, uint32_t about, uint32_t now) {
    const std::vector<uint8_t> error = IcmpErrorDatagram(type, about, echo.request);
    probes.Receive(error.data(), static_cast<int>(error.size()), now);
  }
  RecordingSink sink;
  EchoProbes probes{sink};
};

// Two echoes, each given its 500 ms, the second sent as the first's limit
// passes; a tick before the limit changes nothing.
TEST_F(EchoProbesTest, EachEchoWaitsItsLimitAndTheNextLeavesThen) {
  probes.Probe(Ip("10.0.0.7"), 2, 1000);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(probes.MsUntilDue(1200), 300u);
  probes.Tick(1499);
  EXPECT_TRUE(probes.TakeNews().empty());
  probes.Tick(1500);
  std::vector<EchoNews> news = probes.TakeNews();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].silentEchoes, 1);
  EXPECT_FALSE(news[0].ended);
  ASSERT_EQ(sink.sent.size(), 2u) << "the second echo left at the first's limit";
  EXPECT_NE(EchoSequence(sink.sent[0].request), EchoSequence(sink.sent[1].request));
  probes.Tick(2000);
  news = probes.TakeNews();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_TRUE(news[0].result.silent());
  EXPECT_EQ(news[0].silentEchoes, 2);
  EXPECT_TRUE(news[0].ended);
  EXPECT_TRUE(probes.Idle());
  EXPECT_EQ(probes.MsUntilDue(2000), EchoProbes::kNeverDue);
}

struct AnswerCase {
  const char* what;
  uint32_t tickedTo;   // the echoes due by then have left
  int echo;            // which echo of the address is answered
  uint32_t at;         // when, ms after the probes began
  uint8_t errorType;   // 0: an echo reply
  bool aboutAnother;   // the error quotes the request as sent elsewhere
  ProbeOutcome outcome;
};

// What comes back decides by the request it concerns and by when it is
// taken: an answer taken after its echo's limit is none, while an earlier
// echo's late answer still tells that a host is there.
TEST_F(EchoProbesTest, WhatComesBackEndsTheProbesAsInUse) {
  const AnswerCase cases[] = {
      {"an answer", 0, 0, 20, 0, false, ProbeOutcome::kAnswered},
      {"an answer at the limit", 0, 0, 500, 0, false, ProbeOutcome::kAnswered},
      {"an answer past the limit", 0, 0, 501, 0, false, ProbeOutcome::kTimeout},
      {"the first echo's answer in the second's wait", 500, 0, 700, 0, false,
       ProbeOutcome::kAnswered},
      {"unreachable", 0, 0, 30, 3, false, ProbeOutcome::kUnreachable},
      {"time exceeded", 500, 1, 600, 11, false, ProbeOutcome::kTimeExceeded},
      {"an error about the request sent elsewhere", 0, 0, 30, 3, true,
       ProbeOutcome::kTimeout},
  };
  for (const AnswerCase& c : cases) {
    EchoProbes fresh(sink);
    sink.sent.clear();
    const uint32_t ip = Ip("10.0.0.7");
    fresh.Probe(ip, 3, 0);
    fresh.Tick(c.tickedTo);
    const Echo echo = sink.sent.at(static_cast<size_t>(c.echo));
    std::vector<uint8_t> datagram =
        c.errorType == 0
            ? EchoReplyDatagram(ip, echo.request)
            : IcmpErrorDatagram(c.errorType, c.aboutAnother ? Ip("10.0.0.8") : ip, echo.request);
    fresh.Receive(datagram.data(), static_cast<int>(datagram.size()), c.at);
    fresh.Tick(c.at + 500);  // what was ignored leaves the echo unanswered
    std::vector<EchoNews> news = fresh.TakeNews();
    ASSERT_FALSE(news.empty()) << c.what;
    const bool silentSoFar = news.back().result.silent();
    EXPECT_EQ(news.back().result.outcome, c.outcome) << c.what;
    EXPECT_EQ(news.back().ended, !silentSoFar) << c.what;
    if (c.outcome == ProbeOutcome::kAnswered) {
      EXPECT_EQ(news.back().result.roundTripMs, std::max(c.at - 500u * c.echo, 1u)) << c.what;
    }
  }
}

// An address asked for again while its probes run is not probed twice: its
// probes go on to the most echoes asked.
TEST_F(EchoProbesTest, AnAddressAskedForAgainSharesItsProbes) {
  probes.Probe(Ip("10.0.0.7"), 2, 0);
  probes.Probe(Ip("10.0.0.7"), 3, 100);
  EXPECT_EQ(sink.sent.size(), 1u);
  for (uint32_t now : {500u, 1000u, 1500u}) probes.Tick(now);
  const std::vector<EchoNews> news = probes.TakeNews();
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[2].silentEchoes, 3);
  EXPECT_TRUE(news[2].ended);
  EXPECT_EQ(sink.sent.size(), 3u);
}

// Past kMostAtOnce the addresses wait their turn, and leave as others end;
// a send that fails ends its address at once, as in use.
TEST_F(EchoProbesTest, AddressesPastTheMostAtOnceWaitTheirTurn) {
  sink.failing = HostToNet(NetToHost(Ip("10.1.0.0")) + EchoProbes::kMostAtOnce);
  for (uint32_t i = 0; i < EchoProbes::kMostAtOnce + 2; ++i)
    probes.Probe(HostToNet(NetToHost(Ip("10.1.0.0")) + i), 1, 0);
  EXPECT_EQ(sink.sent.size(), EchoProbes::kMostAtOnce);
  EXPECT_TRUE(probes.Probing(sink.failing)) << "it waits its turn";
  Answer(sink.sent[0], 10);
  EXPECT_EQ(sink.sent.size(), EchoProbes::kMostAtOnce + 1)
      << "the next took the free place, failed, and the one after took it";
  probes.Tick(10);
  std::vector<EchoNews> news = probes.TakeNews();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].result.outcome, ProbeOutcome::kAnswered);
  EXPECT_EQ(news[1].ip, sink.failing);
  EXPECT_EQ(news[1].result.outcome, ProbeOutcome::kAccessDenied);
  EXPECT_TRUE(news[1].ended);
}

}  // namespace
