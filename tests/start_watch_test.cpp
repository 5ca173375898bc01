// How a start reports how it went: the first step that asked for a close,
// with the alert that came last before it, while every alert still reaches
// the front end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "core/pelmora_core.h"
#include "core/service_start.h"
#include "core/service_stop.h"
#include "core/start_watch.h"
#include "tests/recording_window.h"
#include "tests/service_fixture.h"
#include "tests/store_support.h"

namespace {

// A start step that fails alerts, then asks for a close: the start reports
// the alert that came last before the first close request, and the step
// that asked for it.
TEST(StartWatchTest, KeepsTheStepAndTheAlertBeforeTheFirstCloseRequest) {
  const char kClose[] = "(close)";
  const char kAwait[] = "(await a save)";
  struct Step {
    StartStep step;
    std::string text;  // an alert's, or kClose or kAwait
  };
  const StartStep kTftp = StartStep::kNone;  // the TFTP server's start is no failing step
  const struct {
    const char* what;
    std::vector<Step> steps;
    StartStep failed;
    std::string closingAlert;
  } cases[] = {
      {"alerts alone ask for no close", {{kTftp, "TFTP port taken"}}, StartStep::kNone, ""},
      {"the alert before the close",
       {{StartStep::kBootpSocket, "BOOTP port taken"}, {StartStep::kBootpSocket, kClose}},
       StartStep::kBootpSocket, "BOOTP port taken"},
      {"the last alert before it",
       {{kTftp, "TFTP port taken"},
        {StartStep::kProbeRight, "No privilege"},
        {StartStep::kProbeRight, kClose}},
       StartStep::kProbeRight, "No privilege"},
      {"not an alert after it",
       {{StartStep::kBootpSocket, "BOOTP port taken"},
        {StartStep::kBootpSocket, kClose},
        {StartStep::kProbeRight, "No privilege"},
        {StartStep::kProbeRight, kClose}},
       StartStep::kBootpSocket, "BOOTP port taken"},
      {"a close without an alert", {{StartStep::kLeaseTable, kClose}}, StartStep::kLeaseTable,
       ""},
      {"a wait for a save is a close",
       {{StartStep::kSettingsValue, "IP_Pool unreadable"}, {StartStep::kSettingsValue, kAwait}},
       StartStep::kSettingsValue, "IP_Pool unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow front;
    StartWatch watch(front);
    size_t alerts = 0;
    int closes = 0;
    for (const Step& step : c.steps) {
      watch.Begin(step.step);
      if (step.text == kClose) {
        watch.PostClose();
        ++closes;
      } else if (step.text == kAwait) {
        watch.AwaitSettingsSave();
        ++closes;  // a window without a form closes
      } else {
        watch.Alert(step.text.c_str(), kAlertCaption, kAlertError);
        ++alerts;
      }
    }
    EXPECT_EQ(watch.Result().failed, c.failed);
    EXPECT_EQ(watch.Result().alert, c.closingAlert);
    EXPECT_EQ(front.alerts.size(), alerts) << "every alert is shown";
    EXPECT_EQ(front.closeRequests, closes) << "every close request is passed on";
  }
}

// Each step of the start that a test can make fail is the start's result,
// with its alert, and the system's reason where the step has one.
TEST(StartDhcpServiceTest, NamesTheStepThatFailed) {
  const struct {
    const char* what;
    const char* ini;  // null: a folder where the ini file would be
    StartStep failed;
    std::string alertStart;
  } cases[] = {
      {"a store that cannot be read", nullptr, StartStep::kSettingsStore,
       "The settings could not be read from "},
      {"a value that cannot be read", "[DHCP]\nIP_Pool=192.168.1.300\nPoolSize=20\n",
       StartStep::kSettingsValue, "IP_Pool \"192.168.1.300\" in "},
      {"a pool too large for the table", "[DHCP]\nIP_Pool=10.0.0.1\nPoolSize=600000000\n",
       StartStep::kLeaseTable, "Can not allocate memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSandbox sandbox;
    if (c.ini != nullptr)
      sandbox.WriteIni(std::string(c.ini) + "LeaseFile=none\n");
    else
      sandbox.PutFolderInPlaceOfIni();
    RecordingWindow window;
    PelmoraCore core(window);
    CopyText(core.state.settings.IniPath, sizeof core.state.settings.IniPath,
             sandbox.iniPath().c_str());
    UseTestHost(core.state.host);
    const StartResult started = StartDhcpService(core);
    StopDhcpService(core, 1000);
    EXPECT_EQ(started.failed, c.failed);
    EXPECT_EQ(started.alert.rfind(c.alertStart, 0), 0u) << started.alert;
    EXPECT_EQ(started.error, c.failed == StartStep::kSettingsStore
                                 ? std::string(StoreSandbox::kUnreadableError)
                                 : std::string());
    EXPECT_FALSE(started.ok());
  }
}

}  // namespace
