/*
 * Turns the whole text of a lease file into its live leases in one pass from the top. The header
 * is settled first, because its columns decide how every later line is parsed. Rows then go one by
 * one into a map by address, while those that cannot be parsed are listed with their line.
 */
#include "lease_file/lease_load.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"

namespace {

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A file that a crash cut while its header was written holds a part of it.
bool IsCutHeader(std::string_view text) {
  const std::string header = FormatLeaseHeader(PelmoraLeaseLayout());
  return text.find('\n') == std::string_view::npos &&
         std::string_view(header).substr(0, text.size()) == text;
}

}  // namespace

LeaseText ReadLeaseText(std::string_view text) {
  LeaseText read;
  // Empty text counts as a cut header too, so text.back() below has a character to read.
  if (IsCutHeader(text)) return read;
  const size_t headerEnd = text.find('\n');
  if (!ReadLeaseHeader(WithoutCarriageReturn(text.substr(0, headerEnd)), &read.layout)) {
    read.kind = LeaseTextKind::kUnknownHeader;
    return read;
  }
  read.kind = LeaseTextKind::kRows;
  read.torn = text.back() != '\n';
  std::unordered_map<uint32_t, LeaseRow> latest;
  uint64_t line = 1;
  for (size_t start = headerEnd; start != std::string_view::npos && start + 1 < text.size();) {
    ++start;
    ++line;
    ++read.rows;
    const size_t end = text.find('\n', start);
    const std::string_view row = WithoutCarriageReturn(text.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end;
    LeaseRow lease;
    std::string reason;
    if (end == std::string_view::npos) {
      read.skipped.push_back({line, "no line end: a torn row"});
    } else if (row.empty()) {
      read.skipped.push_back({line, "an empty row"});
    } else if (!ParseLeaseRow(row, read.layout, &lease, &reason)) {
      read.skipped.push_back({line, reason});
    } else {
      // A skipped row never gets here, so an address whose newest row is unreadable keeps its last
      // readable one.
      latest[lease.address] = std::move(lease);
    }
  }
  // Ended leases are dropped only now: they had to enter the map to replace the older row of their
  // address.
  for (auto& [address, lease] : latest)
    if (lease.validLifetime > 0) read.leases.push_back(std::move(lease));
  std::sort(read.leases.begin(), read.leases.end(), [](const LeaseRow& a, const LeaseRow& b) {
    return NetToHost(a.address) < NetToHost(b.address);
  });
  return read;
}
