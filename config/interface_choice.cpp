/*
 * Turns a list of interface names and addresses into a yes or no for the interface a datagram came
 * in by. The list comes from ChooseInterfaces or, failing that, from the setting that
 * LoadInterfaceChoice reads, so ChooseInterfaces has to run first. TakeItems stores the parsed
 * items; Resolve later matches them against the host's interfaces and keeps the matching indexes
 * sorted for InterfaceServed to search. This state lives in the core's InterfaceChoice under its
 * mutex, but the atomic filtering flag is read without the lock.
 */
#include "config/interface_choice.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/event_log.h"
#include "base/look_round.h"
#include "base/text.h"
#include "config/core_settings.h"
#include "config/settings.h"
#include "config/settings_store.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The sizes are compared first because std::equal walks b as far as a reaches and would run past
// the end of a shorter b.
bool SameTextAnyCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for a negative char, which a byte above 127 is where char is
           // signed, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A dotted address only as it is written back: "10.1.2.3", not "10.1" or
// "010.1.2.3", which inet_addr would also read, so that such a text stays
// a name.
InterfaceItem ItemOf(std::string text) {
  const uint32_t address = ParseAddress(text.c_str());
  const bool isAddress = text == FormatAddress(address).text;
  // Both values are worked out before this line because the move takes the text away. A name gets
  // address 0, which ItemNamesInterface does not look at.
  return {std::move(text), isAddress, isAddress ? address : 0};
}


// Lists the interfaces again when the host may have changed; the caller
// holds choice.mutex.
void Resolve(InterfaceChoice& choice) {
  if (!choice.look.Due()) return;
  // The stamp is taken before the listing. A change announced while the interfaces are being
  // listed then differs from the stamp kept, and the next look lists them again; taken afterwards,
  // it would hide that change.
  const uint64_t stamp = HostStamp();
  if (choice.resolved && stamp == choice.stamp) return;
  choice.interfaces = HostInterfaces();
  choice.chosen = ChosenIndexes(choice.items, choice.interfaces);
  choice.stamp = stamp;
  choice.resolved = true;
}

std::vector<InterfaceItem> ReadInterfacesSetting(const char* ini) {
  // Starts as an empty text, so that if the read puts nothing in it the list has no items and
  // every interface is served.
  char text[1024] = "";
  ReadSetting(SettingsKeyPath, kInterfacesSettingName, text, sizeof text, kSettingText, ini);
  return ParseInterfaceList(text);
}

// The caller holds choice.mutex. Clearing resolved makes Resolve list and match again even when
// the host's stamp is unchanged, as the old indexes belong to the old items.
void TakeItems(InterfaceChoice& choice, std::vector<InterfaceItem> items) {
  choice.items = std::move(items);
  choice.filtering = !choice.items.empty();
  choice.resolved = false;
  choice.look.Forget();
}

// "eth0 (10.0.0.1/255.255.255.0), eth1" for the start log; "none".
std::string Described(const std::vector<const HostInterface*>& interfaces,
                      bool withAddresses) {
  std::string text;
  for (const HostInterface* candidate : interfaces) {
    if (!text.empty()) text += ", ";
    // Relies on an interface having at least one name; the first is the one shown.
    text += candidate->names[0];
    if (!withAddresses) continue;
    for (const InterfaceAddress& address : candidate->addresses)
      text += std::string(" (") + FormatAddress(address.address).text + "/" +
              FormatAddress(address.mask).text + ")";
  }
  return text.empty() ? "none" : text;
}

bool OnPoolSubnet(const DhcpSettings& record, const HostInterface& candidate) {
  for (const InterfaceAddress& address : candidate.addresses)
    if ((address.address & record.mask) == (record.poolStart & record.mask)) return true;
  return false;
}

// The subnet test picks what the log line shows and does not limit what is served.
void LogEveryInterfaceServed(OperatorWindow& window, const DhcpSettings& record,
                             const std::vector<HostInterface>& interfaces) {
  std::vector<const HostInterface*> shown;
  for (const HostInterface& candidate : interfaces)
    if (OnPoolSubnet(record, candidate)) shown.push_back(&candidate);
  LogMessage(5, window, "Serving every interface; on the pool's subnet: %s",
             Described(shown, true).c_str());
}

void LogChosenInterfaces(OperatorWindow& window, const std::vector<InterfaceItem>& items,
                         const std::vector<HostInterface>& interfaces) {
  // An item that matches nothing is warned about but stays in the list, so it takes effect if such
  // an interface appears later.
  for (const InterfaceItem& item : items)
    if (std::none_of(interfaces.begin(), interfaces.end(), [&](const HostInterface& candidate) {
          return ItemNamesInterface(item, candidate);
        }))
      LogMessage(1, window, "Interfaces: %s names no interface of this host",
                 item.text.c_str());
  const std::vector<int> chosen = ChosenIndexes(items, interfaces);
  std::vector<const HostInterface*> shown;
  for (const HostInterface& candidate : interfaces)
    if (std::binary_search(chosen.begin(), chosen.end(), candidate.index))
      shown.push_back(&candidate);
  LogMessage(5, window, "Serving only the interfaces in Interfaces: %s",
             Described(shown, false).c_str());
}

}  // namespace

std::vector<InterfaceItem> ParseInterfaceList(const char* text) {
  std::vector<InterfaceItem> items;
  const char* rest = text;
  for (;;) {
    const char* end = std::strchr(rest, ',');
    const char* stop = end != nullptr ? end : rest + std::strlen(rest);
    const char* first = rest;
    while (first < stop && IsBlank(*first)) ++first;
    const char* last = stop;
    while (last > first && IsBlank(last[-1])) --last;
    if (last > first) items.push_back(ItemOf(std::string(first, last)));
    // No comma was found, so this piece was the last; otherwise rest would step past the end of
    // the text.
    if (end == nullptr) return items;
    rest = end + 1;
  }
}

bool ItemNamesInterface(const InterfaceItem& item, const HostInterface& candidate) {
  // An item read as an address is compared with addresses alone, even if an interface bears that
  // text as its name.
  if (item.isAddress)
    return std::any_of(candidate.addresses.begin(), candidate.addresses.end(),
                       [&](const InterfaceAddress& a) { return a.address == item.address; });
  return std::any_of(candidate.names.begin(), candidate.names.end(),
                     [&](const std::string& name) { return SameTextAnyCase(name, item.text); });
}

std::vector<int> ChosenIndexes(const std::vector<InterfaceItem>& items,
                               const std::vector<HostInterface>& interfaces) {
  std::vector<int> chosen;
  for (const HostInterface& candidate : interfaces)
    for (const InterfaceItem& item : items)
      if (ItemNamesInterface(item, candidate)) {
        chosen.push_back(candidate.index);
        break;
      }
  // LogChosenInterfaces and InterfaceServed use binary_search on the result, which needs this
  // order.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void ChooseInterfaces(CoreSettings& settings, const std::vector<std::string>& names) {
  InterfaceChoice& choice = settings.interfaces;
  std::vector<InterfaceItem> items;
  for (const std::string& name : names)
    for (InterfaceItem& item : ParseInterfaceList(name.c_str())) items.push_back(std::move(item));
  std::lock_guard<std::mutex> hold(choice.mutex);
  // With no items the rest of the choice is left as it was, and LoadInterfaceChoice fills it from
  // the setting.
  choice.givenInPlace = !items.empty();
  if (choice.givenInPlace) TakeItems(choice, std::move(items));
}

std::vector<InterfaceItem> InterfaceItemsInForce(CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    if (choice.givenInPlace) return choice.items;
  }
  // Read afresh with the lock released, so after an edit of the setting this can differ from the
  // items the running core took at start.
  return ReadInterfacesSetting(settings.IniPath);
}

bool InterfacesGivenInPlace(CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  std::lock_guard<std::mutex> hold(choice.mutex);
  return choice.givenInPlace;
}

void LoadInterfaceChoice(OperatorWindow& window, CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  std::vector<InterfaceItem> items;
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    if (!choice.givenInPlace) TakeItems(choice, ReadInterfacesSetting(settings.IniPath));
    // A copy, so that listing the interfaces and logging below run without holding the mutex. That
    // listing serves the log; InterfaceServed makes its own through Resolve.
    items = choice.items;
  }
  const std::vector<HostInterface> interfaces = HostInterfaces();
  if (items.empty())
    LogEveryInterfaceServed(window, settings.record, interfaces);
  else
    LogChosenInterfaces(window, items, interfaces);
}

bool InterfaceServed(int interfaceIndex, OperatorWindow& window, CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  if (!choice.filtering) return true;
  char name[128];
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    Resolve(choice);
    if (std::binary_search(choice.chosen.begin(), choice.chosen.end(), interfaceIndex))
      return true;
    const auto found = std::find_if(
        choice.interfaces.begin(), choice.interfaces.end(),
        [&](const HostInterface& candidate) { return candidate.index == interfaceIndex; });
    // The name is copied out while the lock is held, because found points into a list that another
    // thread's Resolve may replace once it is released. An index missing from the list, say 7, is
    // shown as "#7".
    if (found != choice.interfaces.end())
      CopyText(name, sizeof name, found->names[0].c_str());
    else
      std::snprintf(name, sizeof name, "#%d", interfaceIndex);
  }
  LogMessage(5, window, "Request on interface %s not served: not in Interfaces", name);
  return false;
}
