// Measures the lease file: how long an open takes to load a file of many
// rows, and how long a commit of a batch takes (one write, one fdatasync).
//
//     bench/lease_file_load [FOLDER] [ROWS]
//
// FOLDER (default /tmp) gets a file of its own, removed at the end; ROWS
// (default 50000) is how many leases the file holds, each written twice,
// as renewals leave them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "lease_file/lease_file.h"

namespace {

LeaseRow Lease(int n) {
  LeaseRow row;
  row.address = HostToNet(0x0A000000u + static_cast<uint32_t>(n) + 1);
  const uint8_t hardware[6] = {2, 0, 0, static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  for (int i = 0; i < 6; ++i) row.hardware[i] = hardware[i];
  row.hardwareLength = 6;
  row.validLifetime = 86400;
  row.expire = 1766086400 + n;
  row.hostname = "client-" + std::to_string(n);
  row.allocatedAt = 1766000000 + n;
  return row;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const int leases = argc > 2 ? std::atoi(argv[2]) : 50000;
  const std::string path = folder + "/pelmora-bench-leases4.csv";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << FormatLeaseHeader(PelmoraLeaseLayout());
    for (int round = 0; round < 2; ++round)
      for (int n = 0; n < leases; ++n) out << FormatLeaseRow(Lease(n), PelmoraLeaseLayout());
  }
  LeaseFile file;
  LeaseFileLoad load;
  auto start = std::chrono::steady_clock::now();
  if (!file.Open(path, &load)) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  std::printf("open: %llu rows, %zu leases loaded in %.1f ms\n",
              static_cast<unsigned long long>(file.rowCount()), load.leases.size(),
              MillisecondsSince(start));
  constexpr int kBatches = 100;
  start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int n = 0; n < 64; ++n) file.Append(Lease(batch * 64 + n));
    if (!file.Commit()) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      return 1;
    }
  }
  std::printf("commit of 64 rows: %.2f ms each, over %d\n", MillisecondsSince(start) / kBatches,
              kBatches);
  start = std::chrono::steady_clock::now();
  if (!file.Rewrite()) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  std::printf("rewrite of %zu leases: %.1f ms\n", load.leases.size(), MillisecondsSince(start));
  file.Close();
  std::remove(path.c_str());
  return 0;
}
