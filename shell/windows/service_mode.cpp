#include "shell/windows/service_mode.h"

#include <cstdio>
#include <string>

#include "base/event_log.h"
#include "base/log_file.h"
#include "config/settings_store.h"
#include "core/lease_list.h"
#include "core/pelmora_core.h"
#include "core/service_start.h"
#include "core/service_stop.h"
#include "core/settings_reload.h"
#include "leases/lease_table.h"
#include "operator_pipe/pipe_server.h"
#include "platform/error_text.h"
#include "platform/sockets.h"
#include "platform/windows/event_report.h"
#include "shell/program_command.h"
#include "shell/service_lifecycle.h"
#include "shell/service_log_window.h"
#include "shell/windows/service_commands.h"

namespace {

// How long a stop gives the service thread to leave its loop, and the log
// to reach the disk at the end: together within the stop's bound.
constexpr uint32_t kThreadLeaveMs = 1000;
constexpr uint32_t kLogFinishMs = 1000;

// The service's log, its pipe, its window and its core: the dialog's core,
// told by a window without a screen and shown by the dialogs that connect.
class ServiceProgram {
 public:
  explicit ServiceProgram(const std::string& logPath)
      : log_(logPath),
        window_(log_, pipe_, [](const char* text) { ReportErrorEvent(kServiceName, text); }),
        core_(window_) {}

  void StartLog() { log_.Start(); }

  // Runs the core's start; a step that failed has alerted (in the log and
  // the event log): what was started is stopped.
  StartResult Start() {
    log_.AddLine("Pelmora service starting", true);
    if (!SocketsStart()) {
      const std::string error = LastErrorText();
      char text[512];
      std::snprintf(text, sizeof text, "Windows Sockets could not be started: %s",
                    error.c_str());
      window_.Alert(text, kAlertCaption, kAlertError);
      return {StartStep::kSockets, text, error};
    }
    core_.state.leases.orderTrace = &window_;
    const StartResult started = StartDhcpService(core_);
    if (started.ok()) {
      StartPipe();
      StartReload();
      return started;
    }
    StopDhcpService(core_, kThreadLeaveMs);
    return started;
  }

  void Stop() {
    reload_.Stop();
    pipe_.Stop();  // its thread copies the lease table
    // A reload under way may wait for the service thread's request.
    if (StopDhcpService(core_, kThreadLeaveMs)) reload_.Wait();
    log_.AddLine("Pelmora service stopped", true);
    FinishLog();
  }

  void FinishLog() { log_.Finish(kLogFinishMs); }
  char* IniPath() { return core_.state.settings.IniPath; }

 private:
  // The dialogs' way in, once the core is up; a service without it still
  // serves, and says why no dialog can show it.
  void StartPipe() {
    PipeServerConfig config;
    config.leaseRows = [this] { return PipeLeaseRows(core_.state.leases); };
    config.log = [this](uint32_t level, const char* text) {
      LogMessage(level, window_, "%s", text);
    };
    std::string error;
    if (!pipe_.Start(std::move(config), &error))
      LogMessage(1, window_, "The pipe %s could not be opened, no dialog can show the service: %s",
                 kServicePipeName, error.c_str());
  }

  // Every Save of a dialog that shows the service, and every edit of its
  // ini file or the second store, is put in force while it runs.
  void StartReload() {
    if (!reload_.Start(core_))
      LogMessage(1, window_,
                 "The settings are not read again while the service runs: no thread for it; "
                 "a change takes effect at the next start");
  }

  LogFile log_;
  PipeServer pipe_;  // before the window, which publishes to it
  ServiceLogWindow window_;
  PelmoraCore core_;
  SettingsReloadThread reload_;  // after the core, which it reads
};

}  // namespace

int RunAsService() {
  char logPath[260];
  ResolveIniPath("pelmora.log", logPath);
  // Never destroyed: a service thread still inside a request at the stop
  // may use the core while the process ends.
  ServiceProgram* program = new ServiceProgram(logPath);
  ResolveIniPath("pelmora.ini", program->IniPath());
  program->StartLog();
  ServiceLifecycle lifecycle([program] { return program->Start(); },
                             [program] { program->Stop(); },
                             // The window has written the alert to the log and the event log.
                             [program](const StartResult&) { program->FinishLog(); });
  std::string error;
  if (RunService(kServiceName, lifecycle, &error)) return 0;
  TellOperator(kServiceOutsideManager, true);
  return 1;
}
