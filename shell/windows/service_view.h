// The dialog as the Windows service's window: when the service runs, the
// dialog serves nothing itself and shows the service over its pipe. The
// pipe's reader thread keeps what comes and posts to the dialog, which
// takes it on its own thread; the thread never touches a control.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "operator_pipe/pipe_client.h"

// Posted to the dialog: messages of the service wait (TakeMessages).
constexpr UINT MSG_SERVICE_NEWS = WM_APP + 130;
// Posted to the dialog once: the service has gone (TakeGone).
constexpr UINT MSG_SERVICE_GONE = WM_APP + 131;

class ServiceView {
 public:
  // Connects to the service when it runs: its pipe opens, or the service
  // control manager says it runs or starts and the pipe opens within a
  // few seconds. False when no service can be shown: the dialog is then
  // the server.
  bool Connect(HWND dialog);
  // Whether the dialog shows the service (since a Connect that succeeded).
  bool Shows() const { return shows_; }
  // On the dialog's thread: what came since the last call, oldest first.
  std::vector<PipeMessage> TakeMessages();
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
  std::mutex lock_;  // the reader thread adds, the dialog takes
  std::vector<PipeMessage> waiting_;
  std::string gone_;
};
