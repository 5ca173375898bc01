// What the service reports to the service control manager through a start,
// a failed start, a stop, a repeated stop and a stop that does not return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/service_lifecycle.h"

namespace {

using Clock = std::chrono::steady_clock;

// One call of ServiceStatus::Report as a value; the field-by-field equality lets a test compare a
// whole run's reports as one vector.
struct Report {
  ServiceRunState state;
  uint32_t exitCode;
  uint32_t waitHintMs;
  bool operator==(const Report& other) const {
    return state == other.state && exitCode == other.exitCode &&
           waitHintMs == other.waitHintMs;
  }
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
  // Indexed by the state's numeric value, so the names must follow the enumerators' order, and a
  // new state needs its name here.
  static const char* const names[] = {"start pending", "running", "stop pending", "stopped"};
  return out << names[static_cast<int>(report.state)] << " exit " << report.exitCode
             << " hint " << report.waitHintMs;
}

// Keeps the reports in the order they come. Main runs on a thread of its own while the test waits
// and asks for stops, so the list is touched only under the mutex, and each report wakes a waiting
// test.
class RecordingStatus : public ServiceStatus {
 public:
  void Report(ServiceRunState state, uint32_t exitCode, uint32_t waitHintMs) override {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back({state, exitCode, waitHintMs});
    changed_.notify_all();
  }
  // Waits until state has been reported; false when it has not within 5 s.
  bool WaitFor(ServiceRunState state) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] {
      // Searches the whole history, not just the last report, so a state that came and went before
      // the wait still counts. The :: is needed because the method Report hides the struct's name
      // here.
      for (const ::Report& r : reports_)
        if (r.state == state) return true;
      return false;
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while reports still come in.
  std::vector<::Report> reports() {
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<::Report> reports_;
};

const Report kStartPending{ServiceRunState::kStartPending, 0, kStartWaitHintMs};
const Report kRunning{ServiceRunState::kRunning, 0, 0};
const Report kStopPending{ServiceRunState::kStopPending, 0, kStopWaitHintMs};

TEST(ServiceLifecycleTest, ReportsEachStepOfARunAndOfAFailedStart) {
  const struct {
    const char* what;
    bool starts;
    int stopRequests;  // stop, then shutdown
    std::vector<Report> reports;
    int stops;
  } cases[] = {
      {"start, then a stop", true, 1,
       {kStartPending, kRunning, kStopPending, {ServiceRunState::kStopped, 0, 0}}, 1},
      {"a shutdown after the stop is the same stop", true, 2,
       {kStartPending, kRunning, kStopPending, {ServiceRunState::kStopped, 0, 0}}, 1},
      {"a start that fails stops at once", false, 0,
       {kStartPending, {ServiceRunState::kStopped, kServiceStartFailed, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> stops{0};
    std::vector<std::string> failures;
    ServiceLifecycle lifecycle(
        [&] {
          StartResult result;
          if (!c.starts) result = {StartStep::kBootpSocket, "Error Can't bind the BOOTP port", ""};
          return result;
        },
        [&] { ++stops; }, [&](const StartResult& result) { failures.push_back(result.alert); });
    RecordingStatus status;
    std::thread main([&] { lifecycle.Main(status); });
    if (c.starts) {
      // The stop is asked for only once running has been reported; asked earlier, it could change
      // the expected sequence.
      ASSERT_TRUE(status.WaitFor(ServiceRunState::kRunning));
      for (int n = 0; n < c.stopRequests; ++n) lifecycle.StopRequested(status);
    }
    // Main must have returned before the checks: failures has no lock, and the final stopped
    // report must be in the list.
    main.join();
    EXPECT_EQ(status.reports(), c.reports);
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(failures, c.starts ? std::vector<std::string>{}
                                 : std::vector<std::string>{"Error Can't bind the BOOTP port"});
  }
}

TEST(ServiceLifecycleTest, AStopThatDoesNotReturnIsReportedStoppedWithinTheBound) {
  // Shared with the stop's thread, which outlives the test's wait.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  const auto gate = std::make_shared<Gate>();
  // The stop callback blocks until the gate opens, which happens only after the checks, so the
  // stopped report they see cannot come from a stop that returned.
  ServiceLifecycle lifecycle(
      [] { return StartResult(); },
      [gate] {
        std::unique_lock<std::mutex> hold(gate->mutex);
        gate->opened.wait(hold, [&] { return gate->open; });
      },
      [](const StartResult&) {});
  RecordingStatus status;
  std::thread main([&] { lifecycle.Main(status); });
  ASSERT_TRUE(status.WaitFor(ServiceRunState::kRunning));
  // Taken before the request, so that time spent inside StopRequested counts toward the bound too.
  const Clock::time_point asked = Clock::now();
  lifecycle.StopRequested(status);
  EXPECT_TRUE(status.WaitFor(ServiceRunState::kStopped));
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kStopWaitHintMs));
  EXPECT_EQ(status.reports().back(), (Report{ServiceRunState::kStopped, kServiceStopTimedOut, 0}));
  {
    // Opened before the join, so that whatever still waits on the stop callback can end.
    std::lock_guard<std::mutex> hold(gate->mutex);
    gate->open = true;
    gate->opened.notify_all();
  }
  main.join();
}

}  // namespace
