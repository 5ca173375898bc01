// Prints what the neighbour table's lookup finds for each IPv4 address on
// its command line, a line each: "ADDRESS resolved HARDWARE" (two hex
// digits a byte, colons between) or "ADDRESS not resolved".
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#include "platform/neighbour_table.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    in_addr address = {};
    if (inet_pton(AF_INET, argv[i], &address) != 1) {
      std::printf("%s is no address\n", argv[i]);
      return 2;
    }
    const NeighbourEntry entry = LookUpNeighbour(address.s_addr);
    if (!entry.resolved) {
      std::printf("%s not resolved\n", argv[i]);
      continue;
    }
    std::printf("%s resolved", argv[i]);
    for (int b = 0; b < entry.hardwareLength; ++b)
      std::printf(b == 0 ? " %02x" : ":%02x", entry.hardware[b]);
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}
