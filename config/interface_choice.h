// The interfaces the operator chose to serve: the setting "Interfaces" (or
// the list the console host's arguments give in its place), a comma-
// separated list of interface names and IPv4 addresses. Without a list
// every interface is served. The names are resolved to the interfaces'
// indexes and kept; they are resolved again only when a look round finds
// that the host announced a change (HostStamp), as interfaces come and go.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/look_round.h"
#include "base/operator_window.h"
#include "platform/platform.h"

// One item of the list: an interface's name, or one of its addresses.
struct InterfaceItem {
  std::string text;
  bool isAddress;    // text is a dotted address, written as FormatAddress writes it
  uint32_t address;  // network order, when isAddress
};

// What a core keeps of the choice: the items in force and the indexes of
// the interfaces they name, resolved again when the host changes.
struct InterfaceChoice {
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

// The items that will be served: those ChooseInterfaces gave, else the
// setting's as the stores hold it now; none means every interface.
std::vector<InterfaceItem> InterfaceItemsInForce(CoreSettings& settings);
// Whether ChooseInterfaces gave them.
bool InterfacesGivenInPlace(CoreSettings& settings);

// At start: reads the setting unless ChooseInterfaces gave a list, warns of
// each item that names no interface of this host, and logs what is served
// (without a list: the interfaces on the pool's subnet).
void LoadInterfaceChoice(OperatorWindow& window, CoreSettings& settings);

// Whether a datagram that arrived by the interface of this index is
// served; one that is not is logged, naming the interface.
bool InterfaceServed(int interfaceIndex, OperatorWindow& window, CoreSettings& settings);
