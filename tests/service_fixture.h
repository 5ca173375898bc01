// A loaded service for tests: settings read from a real ini file, an empty
// lease table, a recording window, and scripted address probes: the probe
// desk of the state that requests are handled against sends its echoes to
// a script and runs on the test's clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "leases/address_probe.h"
#include "leases/echo_probes.h"
#include "service/request_handling.h"
#include "service/service_state.h"
#include "tests/recording_window.h"
#include "tests/store_support.h"

// Has host stand for a host whose one address is 10.0.0.1 (on interface 1,
// eth0), whatever the addresses of the host the tests run on (Wine in a
// namespace of its own may list none), so that replies name it.
void UseTestHost(HostFacts& host);

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes the [DHCP] lines of the ini file and loads the settings.
  void Load(const std::string& dhcpLines);

  // What each echo to an address finds, one outcome an echo; an address
  // without a script stays silent.
  static void ScriptProbe(const char* address, std::vector<ProbeOutcome> results);
  // The echoes sent to an address, and to all.
  static int ProbesOf(const char* address);
  static int ProbeCount();
  // What the next echo to ip finds, as scripted; counted.
  static ProbeOutcome NextEcho(uint32_t ip);

  // A request that resumed after its probes, and its reply.
  struct Resumed {
    DhcpMessage message;
    BuiltReply reply;
  };
  // Runs the probes of the parked requests to their end: each echo is
  // answered as scripted, and the limit of each unanswered one passes on
  // the test's clock. The requests that were answered, in order.
  std::vector<Resumed> RunProbes();

  // Handles message as the service does, from arrival, with the probes it
  // waits for (if any) run to their end: the reply's length in message,
  // or 0 when nothing is sent.
  int32_t HandleProbing(DhcpMessage& message, int arrival = 0);

  // The desk's clock, moved by RunProbes alone.
  static uint32_t Now;

  StoreSandbox sandbox;
  RecordingWindow window;
  ServiceState state;

 private:
  // Echoes as the script answers them: an error of the send fails it,
  // anything else waits for RunProbes to deliver it.
  class ScriptedEchoes : public EchoSink {
   public:
    bool Send(uint32_t ip, const EchoPacket& request, ProbeOutcome* failure) override;
    struct Sent {
      uint32_t ip;
      EchoPacket request;
      ProbeOutcome outcome;
    };
    std::vector<Sent> sent;
  };
  void DeliverScriptedAnswers();

  ScriptedEchoes echoes_;
  static std::map<uint32_t, std::vector<ProbeOutcome>> scripts_;
  static std::map<uint32_t, int> probes_;
};
