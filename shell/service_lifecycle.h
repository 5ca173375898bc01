// What the service tells the service control manager, and when: a start
// pending while the start runs, then running, or stopped with an exit code
// when the start fails; at a stop or a shutdown, a stop pending with a
// wait hint, the stop, and stopped within kStopBoundMs even when the stop
// does not return (the process then ends under it).
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/start_result.h"
#include "platform/windows/service_host.h"

// The service's own exit codes.
constexpr uint32_t kServiceStartFailed = 1;
constexpr uint32_t kServiceStopTimedOut = 2;

// The wait hints of the pending states, and how long a stop may take.
constexpr uint32_t kStartWaitHintMs = 30000;
constexpr uint32_t kStopWaitHintMs = 3000;
constexpr uint32_t kStopBoundMs = 2500;

class ServiceLifecycle : public ServiceBody {
 public:
  // start brings the service up and says how it went. stop brings it
  // down.
  using Start = std::function<StartResult()>;
  using Stop = std::function<void()>;
  // failed hears a start that failed, before the stop is reported.
  using Failed = std::function<void(const StartResult& result)>;
  ServiceLifecycle(Start start, Stop stop, Failed failed);

  void Main(ServiceStatus& status) override;
  void StopRequested(ServiceStatus& status) override;

 private:
  // Runs stop on a thread of its own; false when it has not returned
  // within kStopBoundMs.
  bool StopWithinBound();

  const Start start_;
  const Stop stop_;
  const Failed failed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopRequested_ = false;
};
