#include "core/settings_reload.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/event_log.h"
#include "base/stamp_watch.h"
#include "base/text.h"
#include "config/proxy_mode.h"
#include "config/setting_table.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/settings_save.h"
#include "platform/clock.h"
#include "platform/stores.h"

namespace {

bool StampsSettled(const SettingsStamps& stamps, int64_t fileNow) {
  return StampSettled(stamps.ini, fileNow) && StampSettled(stamps.store, fileNow);
}

// A value that does not read whole, such as an address cut off by a write
// under way ("255.255.255."), which the form would refuse too.
std::string UnreadableValueIn(const char* ini) {
  const std::vector<UnreadableValue> unreadable = UnreadableValues(ini);
  return unreadable.empty() ? std::string() : UnreadableValueReason(unreadable[0]);
}

// What the form's checks refuse of a record read from the stores: no pool
// start or mask, a pool size the pool cannot hold, and an extra option that
// no reply can carry. As the form tests only the slot it shows, only a slot
// that changed is tested; one kept from the start is logged there as not
// sent, and stays so. The proxy mode leaves all of them unread.
std::string RecordRefusal(const DhcpSettings& read, const DhcpSettings& live) {
  if (InProxyMode(live)) return std::string();  // it reads none of these
  if (read.poolStart == 0) return "IP_Pool is 0.0.0.0";
  if (read.mask == 0) return "Mask is 0.0.0.0";
  const uint32_t largest = LargestPool(read.poolStart);
  if (read.poolSize < 0 || static_cast<uint32_t>(read.poolSize) > largest)
    return FormattedLine("PoolSize %d is not a whole number from 0 to %u",
                         static_cast<int>(read.poolSize), static_cast<unsigned>(largest));
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot) {
    const ExtraOption& option = read.extraOptions[slot - 1];
    const ExtraOption& before = live.extraOptions[slot - 1];
    if (option.number == before.number && std::strcmp(option.value, before.value) == 0)
      continue;
    if (const char* problem = ExtraOptionProblem(option))
      return FormattedLine("extra option %d: %s", slot, problem);
  }
  return std::string();
}

// What waits for the next start stays as the start found it.
void KeepUntilTheNextStart(const DhcpSettings& live, DhcpSettings* read) {
  for (const SettingDescriptor& row : SettingDescriptors)
    if (row.inForce == InForce::kAtNextStart)
      std::memcpy(SettingField(*read, row), SettingField(live, row), row.size);
}

// Says why, unless it was the last thing said.
ReloadOutcome Refuse(OperatorWindow& window, const std::string& where, const std::string& why,
                     std::string* lastRefusal) {
  if (why != *lastRefusal)
    ShowAlert(window,
              "The settings of %s are not put in force: %s; the service goes on with the "
              "settings in force",
              kAlertCaption, kAlertError, where.c_str(), why.c_str());
  *lastRefusal = why;
  return ReloadOutcome::kRefused;
}

}  // namespace

SettingsStamps StampsOfSettings(const CoreSettings& settings) {
  return {StampOfFile(settings.IniPath), SecondStoreStamp(SettingsKeyPath)};
}

void SettingsChangeWatch::Read(const SettingsStamps& stamps, int64_t fileNow) {
  read_ = stamps;
  settled_ = StampsSettled(stamps, fileNow);
}

bool SettingsChangeWatch::Due(const SettingsStamps& stamps, uint32_t tick, int64_t fileNow) {
  if (!(stamps == seen_)) {
    seen_ = stamps;
    stillSince_ = tick;
    return false;
  }
  if (tick - stillSince_ < kSettingsStillMs) return false;
  if (seen_ == read_) return !settled_ && StampsSettled(seen_, fileNow);
  return true;
}

ReloadOutcome ReloadSettings(OperatorWindow& window, ServiceState& state,
                             std::string* lastRefusal) {
  const char* ini = state.settings.IniPath;
  const std::string where = SettingsWriteLocation(SettingsKeyPath, ini);
  const std::vector<UnreadableStore> unreadable = UnreadableStores(SettingsKeyPath, ini);
  if (!unreadable.empty())
    return Refuse(window, where,
                  FormattedLine("%s cannot be read: %s", unreadable[0].location.c_str(),
                                unreadable[0].error.c_str()),
                  lastRefusal);

  // A value that does not read would leave its default in the record.
  const std::string unreadableValue = UnreadableValueIn(ini);
  if (!unreadableValue.empty()) return Refuse(window, where, unreadableValue, lastRefusal);
  DhcpSettings read;
  ReadSettingsRecord(ini, &read);
  KeepUntilTheNextStart(state.settings.record, &read);
  if (SameSettings(read, state.settings.record)) {
    lastRefusal->clear();
    return ReloadOutcome::kUnchanged;
  }
  const std::string why = RecordRefusal(read, state.settings.record);
  if (!why.empty()) return Refuse(window, where, why, lastRefusal);
  if (!PutSettingsInForce(window, state, read))
    return Refuse(window, where,
                  FormattedLine("no room for a pool of %d addresses",
                                static_cast<int>(read.poolSize)),
                  lastRefusal);
  lastRefusal->clear();
  LogMessage(5, window,
             "The settings of %s are read again and in force; %s take effect at the next start",
             where.c_str(), NextStartNames().c_str());
  return ReloadOutcome::kInForce;
}

SettingsReloadThread::~SettingsReloadThread() {
  Stop();
  Wait();
}

bool SettingsReloadThread::Start(PelmoraCore& core) {
  try {
    thread_ = std::thread([this, &core] { Run(core); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SettingsReloadThread::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void SettingsReloadThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void SettingsReloadThread::Run(PelmoraCore& core) {
  SettingsChangeWatch watch;  // reads once first: see Start
  std::string lastRefusal;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    changed_.wait_for(hold, std::chrono::milliseconds(kSettingsLookMs),
                      [this] { return stopping_; });
    if (stopping_) return;
    hold.unlock();
    const SettingsStamps stamps = StampsOfSettings(core.state.settings);
    const int64_t fileNow = FileClockNow();
    if (watch.Due(stamps, TickCount(), fileNow)) {
      ReloadSettings(core.window, core.state, &lastRefusal);
      watch.Read(stamps, fileNow);
    }
    hold.lock();
  }
}
