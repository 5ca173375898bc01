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
#include "config/settings.h"
#include "config/settings_store.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool SameTextAnyCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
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
  return {std::move(text), isAddress, isAddress ? address : 0};
}

struct Choice {
  std::mutex mutex;
  bool givenInPlace = false;         // ChooseInterfaces gave the list
  std::vector<InterfaceItem> items;  // none: every interface is served
  // Whether there are items, read without the lock: without a list a
  // datagram costs no more than this look.
  std::atomic<bool> filtering{false};
  LookWatch look;
  bool resolved = false;
  uint64_t stamp = 0;
  std::vector<HostInterface> interfaces;  // as last listed
  std::vector<int> chosen;                // their indexes that items name
};
Choice Kept;

// Lists the interfaces again when the host may have changed; the caller
// holds Kept.mutex.
void Resolve() {
  if (!Kept.look.Due()) return;
  const uint64_t stamp = HostStamp();
  if (Kept.resolved && stamp == Kept.stamp) return;
  Kept.interfaces = HostInterfaces();
  Kept.chosen = ChosenIndexes(Kept.items, Kept.interfaces);
  Kept.stamp = stamp;
  Kept.resolved = true;
}

std::vector<InterfaceItem> ReadInterfacesSetting() {
  char text[1024] = "";
  ReadSetting(SettingsKeyPath, kInterfacesSettingName, text, sizeof text, kSettingText, IniPath);
  return ParseInterfaceList(text);
}

void TakeItems(std::vector<InterfaceItem> items) {
  Kept.items = std::move(items);
  Kept.filtering = !Kept.items.empty();
  Kept.resolved = false;
  Kept.look.Forget();
}

// "eth0 (10.0.0.1/255.255.255.0), eth1" for the start log; "none".
std::string Described(const std::vector<const HostInterface*>& interfaces,
                      bool withAddresses) {
  std::string text;
  for (const HostInterface* candidate : interfaces) {
    if (!text.empty()) text += ", ";
    text += candidate->names[0];
    if (!withAddresses) continue;
    for (const InterfaceAddress& address : candidate->addresses)
      text += std::string(" (") + FormatAddress(address.address).text + "/" +
              FormatAddress(address.mask).text + ")";
  }
  return text.empty() ? "none" : text;
}

bool OnPoolSubnet(const HostInterface& candidate) {
  for (const InterfaceAddress& address : candidate.addresses)
    if ((address.address & Settings.mask) == (Settings.poolStart & Settings.mask)) return true;
  return false;
}

void LogEveryInterfaceServed(OperatorWindow& window,
                             const std::vector<HostInterface>& interfaces) {
  std::vector<const HostInterface*> shown;
  for (const HostInterface& candidate : interfaces)
    if (OnPoolSubnet(candidate)) shown.push_back(&candidate);
  LogMessage(5, window, "Serving every interface; on the pool's subnet: %s",
             Described(shown, true).c_str());
}

void LogChosenInterfaces(OperatorWindow& window, const std::vector<InterfaceItem>& items,
                         const std::vector<HostInterface>& interfaces) {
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
    if (end == nullptr) return items;
    rest = end + 1;
  }
}

bool ItemNamesInterface(const InterfaceItem& item, const HostInterface& candidate) {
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
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void ChooseInterfaces(const std::vector<std::string>& names) {
  std::vector<InterfaceItem> items;
  for (const std::string& name : names)
    for (InterfaceItem& item : ParseInterfaceList(name.c_str())) items.push_back(std::move(item));
  std::lock_guard<std::mutex> hold(Kept.mutex);
  Kept.givenInPlace = !items.empty();
  if (Kept.givenInPlace) TakeItems(std::move(items));
}

std::vector<InterfaceItem> InterfaceItemsInForce() {
  {
    std::lock_guard<std::mutex> hold(Kept.mutex);
    if (Kept.givenInPlace) return Kept.items;
  }
  return ReadInterfacesSetting();
}

bool InterfacesGivenInPlace() {
  std::lock_guard<std::mutex> hold(Kept.mutex);
  return Kept.givenInPlace;
}

void LoadInterfaceChoice(OperatorWindow& window) {
  std::vector<InterfaceItem> items;
  {
    std::lock_guard<std::mutex> hold(Kept.mutex);
    if (!Kept.givenInPlace) TakeItems(ReadInterfacesSetting());
    items = Kept.items;
  }
  const std::vector<HostInterface> interfaces = HostInterfaces();
  if (items.empty())
    LogEveryInterfaceServed(window, interfaces);
  else
    LogChosenInterfaces(window, items, interfaces);
}

bool InterfaceServed(int interfaceIndex, OperatorWindow& window) {
  if (!Kept.filtering) return true;
  char name[128];
  {
    std::lock_guard<std::mutex> hold(Kept.mutex);
    Resolve();
    if (std::binary_search(Kept.chosen.begin(), Kept.chosen.end(), interfaceIndex))
      return true;
    const auto found = std::find_if(
        Kept.interfaces.begin(), Kept.interfaces.end(),
        [&](const HostInterface& candidate) { return candidate.index == interfaceIndex; });
    if (found != Kept.interfaces.end())
      CopyText(name, sizeof name, found->names[0].c_str());
    else
      std::snprintf(name, sizeof name, "#%d", interfaceIndex);
  }
  LogMessage(5, window, "Request on interface %s not served: not in Interfaces", name);
  return false;
}
