#include "core/service_start.h"

#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/interface_choice.h"
#include "config/setting_values.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/address_probe.h"
#include "leases/lease_table.h"
#include "service/lease_journal.h"
#include "service/service_loop.h"
#include "core/start_warnings.h"
#include "core/tftp_start.h"

bool SizeLeaseTable(OperatorWindow& window, const DhcpSettings& record, LeaseTable& table) {
  if (CreateLeaseTable(table, record.poolSize)) return true;
  ShowAlert(window, "Can not allocate memory", kAlertCaption, kAlertError);
  window.PostClose();
  return false;
}

namespace {

// A value that cannot be read is refused, not guessed: each is alerted,
// and the start waits for settings that read.
bool ServableValues(OperatorWindow& window, const CoreSettings& settings) {
  const std::vector<UnreadableValue> unreadable = UnreadableValues(settings.IniPath);
  for (const UnreadableValue& value : unreadable)
    ShowAlert(window, "%s", kAlertCaption, kAlertError, UnreadableValueAlert(value).c_str());
  if (!unreadable.empty()) window.AwaitSettingsSave();
  return unreadable.empty();
}

}  // namespace

bool LoadReadableSettings(OperatorWindow& window, CoreSettings& settings) {
  const std::vector<UnreadableStore> unreadable =
      UnreadableStores(SettingsKeyPath, settings.IniPath);
  if (unreadable.empty()) {
    LoadSettings(window, settings);
    return ServableValues(window, settings);
  }
  for (const UnreadableStore& store : unreadable)
    ShowAlert(window, "The settings could not be read from %s\n%s", kAlertCaption, kAlertError,
              store.location.c_str(), store.error.c_str());
  window.PostClose();
  return false;
}

void StartDhcpService(PelmoraCore& core) {
  OperatorWindow& window = core.window;
  ServiceState& state = core.state;
  if (!LoadReadableSettings(window, state.settings)) return;
  // At a level the default threshold shows: a server that starts but
  // serves nobody must say why.
  for (const std::string& warning : StartWarnings(state.settings, state.host))
    LogMessage(1, window, "%s", warning.c_str());
  LoadInterfaceChoice(window, state.settings);
  if (SizeLeaseTable(window, state.settings.record, state.leases))
    state.journal.Restore(window);
  core.service.socket = CreateBootpSocket(window, "bootps", 67);
  StartTftpService(core);

  if (ProbeAddress(ParseAddress("127.0.0.1"), 100, nullptr) < 0) {
    ShowAlert(window, "Can not initialize DHCP server\nInsufficient privileges to run\n",
              kAlertCaption, kAlertError);
    window.PostClose();
  }

  LogMessage(10, window, "Starting DHCP thread");
  if (!StartServiceThread(&core.service)) {
    ShowAlert(window, "Can not initialize DHCP server\nCan not start thread",
              kAlertCaption, kAlertError);
    window.PostClose();
  }
}
