#include "leases/allocation.h"

#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/address_probe.h"
#include "service/event_log.h"
#include "service/text.h"

AddressProber AllocationProbe = ProbeAddress;

namespace {

constexpr uint32_t kProbeLimitMs = 500;
constexpr int32_t kStaleOfferSeconds = 120;

// True when the address stayed silent for every one of the probes.
bool StaysSilent(uint32_t ip, int probes) {
  for (int i = 0; i < probes; ++i)
    if (AllocationProbe(ip, kProbeLimitMs, nullptr) != ProbeTimeout) return false;
  return true;
}

bool InPool(uint32_t ip) {
  const uint32_t offset = NetToHost(ip) - NetToHost(Settings.poolStart);
  return Settings.poolSize > 0 && offset < static_cast<uint32_t>(Settings.poolSize);
}

LeaseEntry* Reclaim(WindowHandle window, LeaseEntry* entry, const uint8_t* bytes,
                    uint32_t length) {
  StoreLease(entry, entry->ip, bytes, length);
  LogMessage(12, window, "Reply with reuse : %s", FormatAddress(entry->ip).text);
  return entry;
}

LeaseEntry* GrantRequested(WindowHandle window, uint32_t requested,
                           const uint8_t* bytes, uint32_t length) {
  if (requested == 0 || !InPool(requested)) return nullptr;
  if (LeaseEntry* offered = FindLeaseByAddress(requested, true)) {
    LogMessage(5, window, "Request for %s granted", FormatAddress(offered->ip).text);
    return StoreLease(offered, requested, bytes, length);
  }
  if (FindLeaseByAddress(requested, false) != nullptr ||
      !LeaseTableHasRoom(Settings.poolSize) || !StaysSilent(requested, 2))
    return nullptr;
  LeaseEntry* entry = StoreLease(nullptr, requested, bytes, length);
  if (entry != nullptr)
    LogMessage(12, window, "Reply with requested address : %s",
               FormatAddress(entry->ip).text);
  return entry;
}

LeaseEntry* GiveNewAddress(WindowHandle window, const uint8_t* bytes,
                           uint32_t length) {
  if (!LeaseTableHasRoom(Settings.poolSize)) return nullptr;
  const uint32_t candidate =
      LowestFreePoolAddress(Settings.poolStart, Settings.poolSize);
  LeaseEntry* entry = StoreLease(nullptr, candidate, bytes, length);
  if (entry != nullptr)
    LogMessage(12, window, "Reply with new : %s", FormatAddress(entry->ip).text);
  return entry;
}

// A full table gives up first an offer nobody took within two minutes, then
// the lease acknowledged longest ago; only addresses that stay silent.
LeaseEntry* ReuseLease(WindowHandle window, const uint8_t* bytes, uint32_t length) {
  const int32_t now = CalendarSeconds();
  for (int32_t i = 0; i < Leases.leaseCount(); ++i) {
    LeaseEntry* entry = Leases.at(i);
    if (entry->acknowledgedAt == 0 &&
        static_cast<int64_t>(entry->allocatedAt) + kStaleOfferSeconds < now &&
        StaysSilent(entry->ip, 3))
      return Reclaim(window, entry, bytes, length);
  }
  LeaseEntry* best = nullptr;
  for (int32_t i = 0; i < Leases.leaseCount(); ++i) {
    LeaseEntry* entry = Leases.at(i);
    if (entry->acknowledgedAt == 0) continue;
    if (best != nullptr && static_cast<uint32_t>(entry->acknowledgedAt) >=
                               static_cast<uint32_t>(best->acknowledgedAt))
      continue;
    if (StaysSilent(entry->ip, 3)) best = entry;
  }
  return best != nullptr ? Reclaim(window, best, bytes, length) : nullptr;
}

}  // namespace

uint32_t LookupStaticAddress(const DhcpMessage& message) {
  if ((message.htype != 1 && message.htype != 6) || message.hlen != 6)
    return 0xFFFFFFFFu;
  char text[20];
  if (ReadSetting(SettingsKeyPath, FormatMac(message.chaddr, 6).text, text,
                  sizeof text, kSettingText, IniPath) == 0)
    return 0xFFFFFFFFu;
  return ParseAddress(text);
}

// The table is kept sorted as it changes, so no sort is needed first.
LeaseEntry* AllocateAddress(WindowHandle window, uint32_t requested,
                            const uint8_t* bytes, uint32_t length) {
  if (length >= 6) {
    if (LeaseEntry* previous = FindLeaseByMac(bytes, length)) {
      LogMessage(12, window, "Reply with previously allocated : %s",
                 FormatAddress(previous->ip).text);
      previous->allocatedAt = CalendarSeconds();
      return previous;
    }
  }
  if (LeaseEntry* entry = GrantRequested(window, requested, bytes, length))
    return entry;
  if (LeaseEntry* entry = GiveNewAddress(window, bytes, length)) return entry;
  if (Settings.poolSize > 0 && LeaseTableHasRoom(Settings.poolSize)) return nullptr;
  return ReuseLease(window, bytes, length);
}
