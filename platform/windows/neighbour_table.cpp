// Windows side of the neighbour table: the IP Helper's IPv4 neighbour table
// (GetIpNetTable2), searched for the one address.
#include "platform/neighbour_table.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>

namespace {

// A state in which the entry holds a hardware address learned from the host
// or set for good.
bool IsResolvedState(NL_NEIGHBOR_STATE state) {
  return state == NlnsProbe || state == NlnsDelay || state == NlnsStale ||
         state == NlnsReachable || state == NlnsPermanent;
}

// True when row is a resolved entry for ip, whose hardware address it then
// stores.
bool ReadResolvedEntry(const MIB_IPNET_ROW2& row, uint32_t ip, NeighbourEntry* entry) {
  if (row.Address.si_family != AF_INET || row.Address.Ipv4.sin_addr.s_addr != ip ||
      !IsResolvedState(row.State) || row.IsUnreachable)
    return false;
  const ULONG length = row.PhysicalAddressLength;
  if (length == 0 || length > sizeof entry->hardware || length > sizeof row.PhysicalAddress)
    return false;
  entry->resolved = true;
  std::memcpy(entry->hardware, row.PhysicalAddress, length);
  entry->hardwareLength = static_cast<uint8_t>(length);
  return true;
}

}  // namespace

NeighbourEntry LookUpNeighbour(uint32_t ip) {
  NeighbourEntry entry;
  MIB_IPNET_TABLE2* table = nullptr;
  if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return entry;
  for (ULONG i = 0; i < table->NumEntries; ++i)
    if (ReadResolvedEntry(table->Table[i], ip, &entry)) break;
  FreeMibTable(table);
  return entry;
}
