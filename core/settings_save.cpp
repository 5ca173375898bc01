#include "core/settings_save.h"

#include "base/event_log.h"
#include "config/proxy_mode.h"
#include "config/settings.h"
#include "config/settings_form.h"
#include "config/settings_store.h"
#include "leases/lease_table.h"
#include "service/service_lock.h"

namespace {

// The warnings about a valid pool size, shown while the service still runs
// with the old settings.
void WarnAboutPool(OperatorWindow& window, const LeaseTable& table, int32_t size) {
  if (size == 0) {
    ShowAlert(window, "DHCP Pool is empty\nDHCP server will only assign\nstatic leases",
              kAlertCaption, kAlertWarning);
    return;
  }
  int32_t held;
  {
    ServiceLockHold hold(window);
    held = table.leaseCount();
  }
  if (held > size)
    ShowAlert(window, "Reducing DHCP pool may cause duplicated addresses", kAlertCaption,
              kAlertWarning);
}

// Puts the record in force, with the table moved into its new room when
// the pool size changed, while no request is being handled.
void ApplySettings(OperatorWindow& window, ServiceState& state, const DhcpSettings& settings,
                   LeaseRoom* room) {
  ServiceLockHold hold(window);
  if (room != nullptr) MoveLeasesInto(state.leases, room);
  state.settings.record = settings;
}

}  // namespace

bool PutSettingsInForce(OperatorWindow& window, ServiceState& state,
                        const DhcpSettings& settings) {
  // The proxy mode's table takes no lease, whatever the pool says.
  if (InProxyMode(state.settings.record)) {
    ApplySettings(window, state, settings, nullptr);
    return true;
  }
  // The room is had before anything changes, so that a pool too large for
  // memory leaves the table and the settings as they are.
  LeaseRoom room;
  const bool resize = settings.poolSize != state.leases.capacity;
  if (resize && !ReserveLeaseRoom(settings.poolSize, &room)) {
    ShowAlert(window, "Can not allocate memory", kAlertCaption, kAlertError);
    return false;
  }
  WarnAboutPool(window, state.leases, settings.poolSize);
  ApplySettings(window, state, settings, resize ? &room : nullptr);
  return true;
}

int SaveSettingsFromForm(OperatorWindow& window, ServiceState& state, const SettingsForm& form) {
  DhcpSettings settings;
  if (!ReadSettingsForm(window, form, state.settings.record, &settings)) return 0;
  if (!PutSettingsInForce(window, state, settings)) return 0;
  if (!WriteSettingsRecord(settings, state.settings.IniPath)) {
    ShowAlert(window, "The settings could not be saved to %s", kAlertCaption, kAlertError,
              SettingsWriteLocation(SettingsKeyPath, state.settings.IniPath).c_str());
    return 0;
  }
  return 1;
}

int SaveCommand(OperatorWindow& window, ServiceState& state, const SettingsForm& form) {
  if (SaveSettingsFromForm(window, state, form) == 1)
    ShowAlert(window, "DHCP Configuration has been saved", kAlertCaption, kAlertPlain);
  return 0;
}
