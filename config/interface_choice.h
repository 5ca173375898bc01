// The interfaces the service serves: those the setting "Interfaces" (or
// the list the console host's arguments give in its place) names, a comma-
// separated list of interface names and IPv4 addresses; every one with the
// item "*". Without a list, those with an address on the pool's subnet,
// and every interface only while none has one. The choice is kept and made
// again only when a look round finds that the host announced a change
// (HostStamp), as interfaces and addresses come and go, or that the pool's
// subnet is another.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/log_sink.h"
#include "config/settings.h"
#include "platform/host.h"

// One item of the list: an interface's name, or one of its addresses.
struct InterfaceItem {
  std::string text;
  bool isAddress;    // text is a dotted address, written as FormatAddress writes it
  uint32_t address;  // network order, when isAddress
};

// What a core keeps of the choice: the items in force and the indexes of
// the interfaces served, chosen again when the host or the pool changes.
struct InterfaceChoice {
  std::mutex mutex;
  bool givenInPlace = false;         // ChooseInterfaces gave the list
  std::vector<InterfaceItem> items;  // none: the interfaces on the pool's subnet
  // Whether some interface may go unserved, read without the lock: with
  // "*" a datagram costs no more than this look.
  std::atomic<bool> filtering{true};
  LookWatch look;
  bool resolved = false;
  uint64_t stamp = 0;
  uint32_t poolStart = 0, mask = 0;       // the pool the choice was made for
  std::vector<HostInterface> interfaces;  // as last listed
  std::vector<int> chosen;                // the indexes of those served
  bool everyServed = false;               // without a list: none is on the pool's subnet
};

struct CoreSettings;  // config/core_settings.h, which holds the choice

// The items of a comma-separated list, each without the blanks around it;
// empty items are left out.
std::vector<InterfaceItem> ParseInterfaceList(const char* text);

// True when the item names the interface: one of its names, letter case
// aside (a Windows friendly name is written as the operator sees it), or
// one of its addresses.
bool ItemNamesInterface(const InterfaceItem& item, const HostInterface& candidate);

// The indexes of the interfaces that some item names, ascending.
std::vector<int> ChosenIndexes(const std::vector<InterfaceItem>& items,
                               const std::vector<HostInterface>& interfaces);

// Takes these names (each may itself be a list) in place of the setting;
// an empty list leaves the choice to the setting. Called before the
// service starts.
void ChooseInterfaces(CoreSettings& settings, const std::vector<std::string>& names);

// The items that will be served: those ChooseInterfaces gave, else those
// of record's Interfaces; none means the rule without a list.
std::vector<InterfaceItem> InterfaceItemsInForce(CoreSettings& settings,
                                                 const DhcpSettings& record);
// Whether ChooseInterfaces gave them.
bool InterfacesGivenInPlace(CoreSettings& settings);

// The first name of the interface of this index as the log shows it, or
// "#" and the index when none of these has it.
void NameOfInterface(const std::vector<HostInterface>& interfaces, int index, char* out,
                     uint32_t size);

// Whether the items serve every interface: one of them is "*".
bool ServesEveryInterface(const std::vector<InterfaceItem>& items);

// What the items serve on these interfaces, and by which rule, as the
// start's line and a check of the settings tell it: "the interfaces on the
// pool's subnet, as Interfaces is not set: eth0 (10.0.0.1/255.255.255.0)",
// "every interface, as Interfaces is not set and none is on the pool's
// subnet", "every interface, as Interfaces is *; on the pool's subnet:
// ..." or "only the interfaces in Interfaces: eth1"; in the proxy mode,
// which has no pool, "every interface, as Interfaces is not set and the
// proxy mode has no pool" or "every interface, as Interfaces is *".
std::string ServedInterfacesText(const std::vector<InterfaceItem>& items,
                                 const DhcpSettings& record,
                                 const std::vector<HostInterface>& interfaces);

// At start: takes the Interfaces of settings' record unless ChooseInterfaces
// gave a list, warns of each item that names no interface of this host,
// makes the choice for the pool of the record and logs what is served.
void LoadInterfaceChoice(LogSink& log, CoreSettings& settings);

// Whether a datagram that arrived by the interface of this index is
// served, for the pool of settings' record (which the caller keeps from
// changing meanwhile); one that is not is logged, naming the interface.
// Without a list, a change of what is served is logged as at start.
bool InterfaceServed(int interfaceIndex, LogSink& log, CoreSettings& settings);
