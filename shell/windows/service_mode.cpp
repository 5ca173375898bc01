#include "shell/windows/service_mode.h"

#include <cstdio>
#include <string>

#include "base/event_log.h"
#include "base/log_file.h"
#include "config/settings_store.h"
#include "platform/event_report.h"
#include "platform/platform.h"
#include "shell/program_command.h"
#include "shell/service_lifecycle.h"
#include "shell/windows/service_commands.h"

namespace {

// How long the log may take to reach the disk at the end: the stop's
// bound leaves it this much.
constexpr uint32_t kLogFinishMs = 1000;

// The service's own start, until the core's runs here: it takes the BOOTP
// port as that start does, so that a port held by another server fails the
// start as it will then.
class BootpPort {
 public:
  bool Take(std::string* alert) {
    if (!SocketsStart()) {
      *alert = std::string("Windows Sockets could not be started: ") + LastErrorText();
      return false;
    }
    const uint16_t port = ServicePort("bootps", 67);
    socket_ = UdpSocketOpen();
    if (socket_ != kInvalidSocket && SocketBind(socket_, 0, port)) return true;
    char text[512];
    std::snprintf(text, sizeof text, "The BOOTP port %u could not be bound: error %d", port,
                  LastSocketError());
    *alert = text;
    Release();
    return false;
  }
  void Release() {
    if (socket_ != kInvalidSocket) SocketClose(socket_);
    socket_ = kInvalidSocket;
  }

 private:
  SocketHandle socket_ = kInvalidSocket;
};

}  // namespace

int RunAsService() {
  char logPath[260];
  ResolveIniPath("pelmora.log", logPath);
  LogFile log(logPath);
  log.Start();
  BootpPort bootp;
  ServiceLifecycle lifecycle(
      [&](std::string* alert) {
        log.AddLine("Pelmora service starting", true);
        return bootp.Take(alert);
      },
      [&] {
        bootp.Release();
        log.AddLine("Pelmora service stopped", true);
        log.Finish(kLogFinishMs);
      },
      [&](const std::string& alert) {
        log.AddAlert(alert.c_str(), kAlertCaption);
        ReportErrorEvent(kServiceName, alert.c_str());
        log.Finish(kLogFinishMs);
      });
  std::string error;
  if (RunService(kServiceName, lifecycle, &error)) return 0;
  TellOperator(kServiceOutsideManager, true);
  return 1;
}
