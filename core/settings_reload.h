// The settings read again while a service runs: once the ini file or the
// second store has changed and then stayed still, the record is read again,
// tested with the checks of a save and put in force as the Save button puts
// the form's (PutSettingsInForce: the lease table fitted under the service
// lock). A record the checks refuse leaves the settings in force, and is
// said once. What a running service cannot change (its lease file, its
// interfaces, the TFTP server) waits for the next start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/operator_window.h"
#include "core/pelmora_core.h"
#include "platform/files.h"
#include "service/service_state.h"

// How long both stores must stay still before they are read: a save writes
// the ini file value by value (WritePrivateProfileString on Windows), an
// editor may write a file in pieces, and neither is read half-written.
constexpr uint32_t kSettingsStillMs = 500;
// How often a running service looks at the stores' stamps.
constexpr uint32_t kSettingsLookMs = 100;

// The stamps of a core's two stores of settings.
struct SettingsStamps {
  FileStamp ini;
  FileStamp store;
  bool operator==(const SettingsStamps& other) const {
    return ini == other.ini && store == other.store;
  }
};
SettingsStamps StampsOfSettings(const CoreSettings& settings);

// When the settings are due to be read again. The stamps are looked at
// every kSettingsLookMs; a read is due once they differ from those of the
// last read and no look has seen them move for kSettingsStillMs, so that a
// burst of writes leads to one read, after its last write. A read whose
// stamps had not settled (StampSettled: a file time moves in coarse steps,
// so a later write within the step may keep the stamp) is due once more,
// once they have. A watch that has read nothing yet reads once the stamps
// are still.
class SettingsChangeWatch {
 public:
  // The stamps of the read now in force; fileNow is FileClockNow() taken
  // just before the read.
  void Read(const SettingsStamps& stamps, int64_t fileNow);
  // One look: the stamps now, the tick count and the file clock.
  bool Due(const SettingsStamps& stamps, uint32_t tick, int64_t fileNow);

 private:
  SettingsStamps read_;
  bool settled_ = false;
  SettingsStamps seen_;
  uint32_t stillSince_ = 0;
};

enum class ReloadOutcome {
  kUnchanged,  // the stores hold the settings in force
  kInForce,    // the settings read are in force
  kRefused,    // the settings in force stay
  kMoved,      // the stores changed while they were read: nothing is judged
};

// Reads the settings from state's stores, whose stamps were stamps just
// before. When the stamps have moved by the end of the read (a write was
// under way), it judges nothing, says nothing and returns kMoved. Else,
// when the settings differ from those in force, it tests them as a save
// tests the form and puts them in force; a refusal is an alert that says
// why ("The settings of %s are not put in force: %s; the service goes on
// with the settings in force"), but not when lastRefusal already holds the
// same text. A record put in force is logged at level 5.
ReloadOutcome ReloadSettings(OperatorWindow& window, ServiceState& state,
                             const SettingsStamps& stamps, std::string* lastRefusal);

// A thread that looks at a core's stores every kSettingsLookMs while the
// core serves, and reloads its settings when they are due.
class SettingsReloadThread {
 public:
  SettingsReloadThread() = default;
  SettingsReloadThread(const SettingsReloadThread&) = delete;
  SettingsReloadThread& operator=(const SettingsReloadThread&) = delete;
  ~SettingsReloadThread();

  // Starts the looks. Their first read comes once the stores are still,
  // so that an edit between the start's read and the first look is not
  // missed; it says nothing when they hold the settings in force. False
  // when no thread can be had; the core then keeps the settings of its
  // start.
  bool Start(PelmoraCore& core);
  // No reload begins after it; one under way (which may wait for a request
  // to leave the service lock) ends by itself.
  void Stop();
  // Waits for the thread to end, after Stop; only once the service thread
  // has left, so that no request holds the lock.
  void Wait();

 private:
  void Run(PelmoraCore& core);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;
};
