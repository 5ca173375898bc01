#include "shell/windows/service_view.h"

#include "platform/clock.h"
#include "platform/windows/service_control.h"
#include "shell/program_command.h"

namespace {

// How long a service that runs or starts is given to open its pipe (its
// start loads the lease file first), and how often it is tried meanwhile.
constexpr uint32_t kPipeWaitMs = 5000;
constexpr uint32_t kPipeRetryMs = 100;

}  // namespace

bool ServiceView::Connect(HWND dialog) {
  dialog_ = dialog;  // before the reader thread posts to it
  std::string error;
  shows_ = Open(&error);
  if (shows_ || !refusal_.empty() || !ServiceRunsOrStarts(kServiceName)) return shows_;
  const uint32_t began = TickCount();
  while (!shows_ && refusal_.empty() && TickCount() - began < kPipeWaitMs) {
    SleepMs(kPipeRetryMs);
    shows_ = Open(&error);
  }
  return shows_;
}

bool ServiceView::Open(std::string* error) {
  PipeClientEvents events;
  // Any local program may make the pipe while the service is stopped or
  // starting; only the service's own process is heard.
  events.trusted = [this](uint32_t server) {
    uint32_t service = 0;
    ServiceRunsOrStarts(kServiceName, &service);
    if (server != 0 && server == service) return true;
    refusal_ = "process " + std::to_string(server) + " holds it, " +
               (service == 0 ? std::string("while the service does not run")
                             : "the service's is process " + std::to_string(service));
    return false;
  };
  // Only a first message posts: the dialog takes all that waits at once.
  events.message = [this](const PipeMessage& message) {
    if (news_.Keep(message)) PostMessageA(dialog_, MSG_SERVICE_NEWS, 0, 0);
  };
  events.gone = [this](const std::string& why) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      gone_ = why;
    }
    PostMessageA(dialog_, MSG_SERVICE_GONE, 0, 0);
  };
  return client_.Open(kServicePipeName, std::move(events), error);
}

std::string ServiceView::TakeGone() {
  std::lock_guard<std::mutex> hold(lock_);
  return gone_;
}
