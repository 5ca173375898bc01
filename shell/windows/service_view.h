// The dialog as the Windows service's window: when the service runs, the
// dialog serves nothing itself and shows the service over its pipe. The
// pipe's reader thread keeps what comes and posts to the dialog, which
// takes it on its own thread; the thread never touches a control.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "operator_pipe/pipe_client.h"
#include "shell/service_news.h"

// Posted to the dialog: news of the service waits (TakeNews).
constexpr UINT MSG_SERVICE_NEWS = WM_APP + 130;
// Posted to the dialog once: the service has gone (TakeGone).
constexpr UINT MSG_SERVICE_GONE = WM_APP + 131;

class ServiceView {
 public:
  // Connects to the service when it runs: its pipe opens, or the service
  // control manager says it runs or starts and the pipe opens within a
  // few seconds, and the pipe is served by the process that the control
  // manager names as the service's. False when no service can be shown:
  // the dialog is then the server.
  bool Connect(HWND dialog);
  // Why a pipe that opened was not the service's (who holds it); empty
  // when none was refused.
  const std::string& Refusal() const { return refusal_; }
  // Whether the dialog shows the service (since a Connect that succeeded).
  bool Shows() const { return shows_; }
  // On the dialog's thread: what came since the last call.
  ServiceNews::Taken TakeNews() { return news_.Take(); }
  // Why the service went.
  std::string TakeGone();
  void AskForLeases() { client_.AskForLeases(); }
  // Leaves the service running.
  void Close() { client_.Close(); }

 private:
  bool Open(std::string* error);

  PipeClient client_;
  HWND dialog_ = nullptr;
  bool shows_ = false;
  ServiceNews news_;  // the reader thread keeps, the dialog takes
  std::mutex lock_;   // guards gone_
  std::string gone_;
  std::string refusal_;
};
