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
#include "config/proxy_mode.h"
#include "config/settings.h"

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

void TakeItems(InterfaceChoice& choice, std::vector<InterfaceItem> items) {
  choice.items = std::move(items);
  choice.filtering = !ServesEveryInterface(choice.items);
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

// The proxy mode has no pool, so no interface is on its subnet.
std::vector<const HostInterface*> InterfacesOnPoolSubnet(
    const DhcpSettings& record, const std::vector<HostInterface>& interfaces) {
  std::vector<const HostInterface*> shown;
  if (InProxyMode(record)) return shown;
  for (const HostInterface& candidate : interfaces)
    if (OnPoolSubnet(record, candidate)) shown.push_back(&candidate);
  return shown;
}

std::vector<int> IndexesOnPoolSubnet(const DhcpSettings& record,
                                     const std::vector<HostInterface>& interfaces) {
  std::vector<int> chosen;
  for (const HostInterface* candidate : InterfacesOnPoolSubnet(record, interfaces))
    chosen.push_back(candidate->index);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// Makes the choice for these interfaces and the record's pool; true when
// what is served differs from a choice made before.
bool Choose(InterfaceChoice& choice, const DhcpSettings& record,
            std::vector<HostInterface> interfaces) {
  const std::vector<int> before = choice.chosen;
  const bool everyBefore = choice.everyServed;
  choice.interfaces = std::move(interfaces);
  choice.chosen = choice.items.empty() ? IndexesOnPoolSubnet(record, choice.interfaces)
                                       : ChosenIndexes(choice.items, choice.interfaces);
  choice.everyServed = choice.items.empty() && choice.chosen.empty();
  choice.poolStart = record.poolStart;
  choice.mask = record.mask;
  const bool changed = choice.resolved && (choice.chosen != before ||
                                           choice.everyServed != everyBefore);
  choice.resolved = true;
  return changed;
}

// Lists the interfaces again when the host may have changed, or chooses
// again for another pool; true when what is served changed. The caller
// holds choice.mutex.
bool Resolve(InterfaceChoice& choice, const DhcpSettings& record) {
  if (!choice.look.Due()) return false;
  const uint64_t stamp = HostStamp();
  if (choice.resolved && stamp == choice.stamp && record.poolStart == choice.poolStart &&
      record.mask == choice.mask)
    return false;
  choice.stamp = stamp;
  return Choose(choice, record, HostInterfaces());
}

void WarnOfUnknownItems(LogSink& log, const std::vector<InterfaceItem>& items,
                        const std::vector<HostInterface>& interfaces) {
  for (const InterfaceItem& item : items)
    if (item.text != "*" &&
        std::none_of(interfaces.begin(), interfaces.end(), [&](const HostInterface& candidate) {
          return ItemNamesInterface(item, candidate);
        }))
      LogMessage(1, log, "Interfaces: %s names no interface of this host",
                 item.text.c_str());
}

void LogServed(LogSink& log, const std::string& text) {
  LogMessage(5, log, "Serving %s", text.c_str());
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

std::vector<InterfaceItem> InterfaceItemsInForce(CoreSettings& settings,
                                                 const DhcpSettings& record) {
  InterfaceChoice& choice = settings.interfaces;
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    if (choice.givenInPlace) return choice.items;
  }
  return ParseInterfaceList(record.interfaces);
}

bool InterfacesGivenInPlace(CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  std::lock_guard<std::mutex> hold(choice.mutex);
  return choice.givenInPlace;
}

void NameOfInterface(const std::vector<HostInterface>& interfaces, int index, char* out,
                     uint32_t size) {
  for (const HostInterface& candidate : interfaces)
    if (candidate.index == index) return CopyText(out, size, candidate.names[0].c_str());
  std::snprintf(out, size, "#%d", index);
}

bool ServesEveryInterface(const std::vector<InterfaceItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const InterfaceItem& item) { return item.text == "*"; });
}

std::string ServedInterfacesText(const std::vector<InterfaceItem>& items,
                                 const DhcpSettings& record,
                                 const std::vector<HostInterface>& interfaces) {
  const std::vector<const HostInterface*> onSubnet = InterfacesOnPoolSubnet(record, interfaces);
  if (InProxyMode(record) && (items.empty() || ServesEveryInterface(items)))
    return std::string("every interface, as Interfaces is ") +
           (items.empty() ? "not set and the proxy mode has no pool" : "*");
  if (ServesEveryInterface(items))
    return "every interface, as Interfaces is *; on the pool's subnet: " +
           Described(onSubnet, true);
  if (items.empty())
    return onSubnet.empty()
               ? "every interface, as Interfaces is not set and none is on the pool's subnet"
               : "the interfaces on the pool's subnet, as Interfaces is not set: " +
                     Described(onSubnet, true);
  const std::vector<int> chosen = ChosenIndexes(items, interfaces);
  std::vector<const HostInterface*> shown;
  for (const HostInterface& candidate : interfaces)
    if (std::binary_search(chosen.begin(), chosen.end(), candidate.index))
      shown.push_back(&candidate);
  return "only the interfaces in Interfaces: " + Described(shown, false);
}

void LoadInterfaceChoice(LogSink& log, CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  std::vector<InterfaceItem> items;
  const std::vector<HostInterface> interfaces = HostInterfaces();
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    if (!choice.givenInPlace) TakeItems(choice, ParseInterfaceList(settings.record.interfaces));
    choice.resolved = false;
    choice.stamp = HostStamp();
    Choose(choice, settings.record, interfaces);
    items = choice.items;
  }
  WarnOfUnknownItems(log, items, interfaces);
  LogServed(log, ServedInterfacesText(items, settings.record, interfaces));
}

bool InterfaceServed(int interfaceIndex, LogSink& log, CoreSettings& settings) {
  InterfaceChoice& choice = settings.interfaces;
  if (!choice.filtering) return true;
  char name[128] = "";
  bool byList, served;
  std::string changed;  // without a list, what is served now, when that changed
  {
    std::lock_guard<std::mutex> hold(choice.mutex);
    byList = !choice.items.empty();
    if (Resolve(choice, settings.record) && !byList)
      changed = ServedInterfacesText(choice.items, settings.record, choice.interfaces);
    // Where the platform cannot tell the interface, only a list narrows.
    served = choice.everyServed || (!byList && interfaceIndex == 0) ||
             std::binary_search(choice.chosen.begin(), choice.chosen.end(), interfaceIndex);
    if (!served) NameOfInterface(choice.interfaces, interfaceIndex, name, sizeof name);
  }
  if (!changed.empty()) LogServed(log, changed);
  if (served) return true;
  LogMessage(5, log, "Request on interface %s not served: %s", name,
             byList ? "not in Interfaces" : "not on the pool's subnet");
  return false;
}
