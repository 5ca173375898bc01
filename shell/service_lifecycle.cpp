#include "shell/service_lifecycle.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

ServiceLifecycle::ServiceLifecycle(Start start, Stop stop, Failed failed)
    : start_(std::move(start)), stop_(std::move(stop)), failed_(std::move(failed)) {}

void ServiceLifecycle::Main(ServiceStatus& status) {
  status.Report(ServiceRunState::kStartPending, 0, kStartWaitHintMs);
  const StartResult started = start_();
  if (!started.ok()) {
    failed_(started);
    status.Report(ServiceRunState::kStopped, kServiceStartFailed, 0);
    return;
  }
  status.Report(ServiceRunState::kRunning, 0, 0);
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return stopRequested_; });
  }
  const bool stopped = StopWithinBound();
  status.Report(ServiceRunState::kStopped, stopped ? 0 : kServiceStopTimedOut, 0);
}

void ServiceLifecycle::StopRequested(ServiceStatus& status) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopRequested_) return;
  // Reported before the flag is set and under the lock, so Main cannot report stopped ahead of
  // stop pending.
  status.Report(ServiceRunState::kStopPending, 0, kStopWaitHintMs);
  stopRequested_ = true;
  changed_.notify_all();
}

bool ServiceLifecycle::StopWithinBound() {
  // Shared with the stop's thread, which may outlive the wait.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  const auto done = std::make_shared<Done>();
  try {
    // The thread owns copies of stop_ and done, so it needs nothing of this object after a
    // timeout.
    std::thread([stop = stop_, done] {
      stop();
      std::lock_guard<std::mutex> hold(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    stop_();  // no thread to be had: the stop runs here, unbounded
    return true;
  }
  std::unique_lock<std::mutex> hold(done->mutex);
  return done->changed.wait_for(hold, std::chrono::milliseconds(kStopBoundMs),
                                [&done] { return done->done; });
}
