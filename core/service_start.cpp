#include "core/service_start.h"

#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/interface_choice.h"
#include "config/proxy_mode.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/address_probe.h"
#include "leases/lease_table.h"
#include "service/lease_journal.h"
#include "service/service_loop.h"
#include "core/proxy_start.h"
#include "core/start_watch.h"
#include "core/start_warnings.h"
#include "core/http_start.h"
#include "core/tftp_start.h"

bool SizeLeaseTable(OperatorAlerts& alerts, const DhcpSettings& record, LeaseTable& table) {
  if (CreateLeaseTable(table, record.poolSize)) return true;
  ShowAlert(alerts, "Can not allocate memory", kAlertCaption, kAlertError);
  alerts.PostClose();
  return false;
}

namespace {

// A value that cannot be read is refused, not guessed: each is alerted,
// and the start waits for settings that read.
bool ServableValues(OperatorAlerts& alerts, const CoreSettings& settings) {
  const std::vector<UnreadableValue> unreadable = UnreadableValues(settings.IniPath);
  for (const UnreadableValue& value : unreadable)
    ShowAlert(alerts, "%s", kAlertCaption, kAlertError, UnreadableValueAlert(value).c_str());
  if (!unreadable.empty()) alerts.AwaitSettingsSave();
  return unreadable.empty();
}

// False, after an alert for each and a close request, when a store of
// the settings is there but cannot be read; error, when given, holds the
// last one's reason.
bool ReadableStores(OperatorAlerts& alerts, const CoreSettings& settings, std::string* error) {
  const std::vector<UnreadableStore> unreadable =
      UnreadableStores(SettingsKeyPath, settings.IniPath);
  for (const UnreadableStore& store : unreadable) {
    ShowAlert(alerts, "The settings could not be read from %s\n%s", kAlertCaption, kAlertError,
              store.location.c_str(), store.error.c_str());
    if (error != nullptr) *error = store.error;
  }
  if (!unreadable.empty()) alerts.PostClose();
  return unreadable.empty();
}

// Loads the settings and shows them in window's form.
void ShowLoadedSettings(OperatorWindow& window, CoreSettings& settings) {
  SettingsForm form;
  LoadSettings(window, settings, &form);
  window.ShowSettingsForm(form);
}

// The start's steps, each told to watch as the step it is; the steps after
// a failed one still run.
void RunStartSteps(PelmoraCore& core, StartWatch& watch) {
  OperatorWindow& window = core.window;
  ServiceState& state = core.state;
  // At a level the default threshold shows: a server that starts but
  // serves nobody must say why.
  for (const std::string& warning : StartWarnings(state.settings, state.host))
    LogMessage(1, window, "%s", warning.c_str());
  LoadInterfaceChoice(window, state.settings);
  // The proxy mode gives no address: it needs neither the pool nor the
  // lease file, and never probes.
  const bool proxy = InProxyMode(state.settings.record);
  if (proxy) {
    SetUpProxyMode(core);
  } else {
    watch.Begin(StartStep::kLeaseTable);
    if (SizeLeaseTable(watch, state.settings.record, state.leases)) {
      watch.Begin(StartStep::kLeaseFile);
      if (!state.journal.Restore(window, watch, window)) watch.NoteError(state.journal.FileError());
    }
  }
  watch.Begin(StartStep::kBootpSocket);
  core.service.socket = CreateBootpSocket(watch, "bootps", 67);
  if (proxy) {
    watch.Begin(StartStep::kBootServerSocket);
    StartPxeBootServer(core, watch);
  }
  StartTftpService(core);
  StartHttpService(core);

  watch.Begin(StartStep::kProbeRight);
  if (!proxy &&
      ProbeAddress(ParseAddress("127.0.0.1"), 100, nullptr).outcome != ProbeOutcome::kAnswered) {
    ShowAlert(watch, "Can not initialize DHCP server\nInsufficient privileges to run\n",
              kAlertCaption, kAlertError);
    watch.PostClose();
  }

  LogMessage(10, window, "Starting DHCP thread");
  watch.Begin(StartStep::kServiceThread);
  if (!StartServiceThread(&core.service)) {
    ShowAlert(watch, "Can not initialize DHCP server\nCan not start thread", kAlertCaption,
              kAlertError);
    watch.PostClose();
  }
}

}  // namespace

bool LoadReadableSettings(OperatorWindow& window, CoreSettings& settings) {
  if (!ReadableStores(window, settings, nullptr)) return false;
  ShowLoadedSettings(window, settings);
  return ServableValues(window, settings);
}

StartResult StartDhcpService(PelmoraCore& core) {
  StartWatch watch(core.window);
  std::string error;
  watch.Begin(StartStep::kSettingsStore);
  if (!ReadableStores(watch, core.state.settings, &error)) {
    watch.NoteError(error);
    return watch.Result();
  }
  ShowLoadedSettings(core.window, core.state.settings);
  watch.Begin(StartStep::kSettingsValue);
  if (!ServableValues(watch, core.state.settings)) return watch.Result();
  RunStartSteps(core, watch);
  return watch.Result();
}
