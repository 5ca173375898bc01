// This host: its name, its addresses and interfaces, and the announcements
// that tell when they, or a heard file, may have changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The host name, as gethostname gives it; false when it cannot be taken.
bool HostName(char* out, uint32_t size);

// This host's IPv4 addresses (network byte order) in the platform's order:
// the resolver's list for the host name on Windows, the interfaces' addresses
// (loopback left out) on Linux. Returns how many were stored, at most max.
// Each call asks the system anew.
int HostAddresses(uint32_t* out, int max);

// One network interface of this host, as the operator may name it.
struct InterfaceAddress {
  uint32_t address;  // network byte order
  uint32_t mask;     // network byte order
};
struct HostInterface {
  int index;  // as PacketOrigin::interfaceIndex tells it
  // The names an operator may write for it, the one to show first: its
  // name on Linux; its friendly name, then its adapter name, on Windows.
  std::vector<std::string> names;
  std::vector<InterfaceAddress> addresses;  // its IPv4 addresses
};
// The host's interfaces, loopback and those without an address included, in
// the system's order. Each call asks the system anew.
std::vector<HostInterface> HostInterfaces();

// A number that moves whenever the system announces that the host's
// addresses or its name may have changed (netlink and the hostname file on
// Linux, the address change notification on Windows). Where the system
// cannot announce, it moves at every call (Linux); on Windows it also
// moves every second, as Wine never announces.
uint64_t HostStamp();

// A number that moves whenever the system may have changed a heard file
// (see FileStamp) or the host's addresses or name: at each announcement
// heard, at least once a second, and at every call where the host's
// changes cannot be heard (on Windows, at every call).
uint64_t ChangeCount();
