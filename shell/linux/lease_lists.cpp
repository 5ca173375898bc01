#include "shell/linux/lease_lists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/dhcp_message.h"
#include "base/text.h"
#include "core/lease_list.h"
#include "lease_file/lease_load.h"
#include "shell/linux/local_time.h"

namespace {

// The longest host name a client can send (option 12).
constexpr uint32_t kHostNameMost = 255;

// The widths of a list's columns but its last, which is as long as its text.
using ColumnWidths = std::vector<size_t>;

// One line of cells, each padded to where its column ends (a longer cell
// pushes the rest on by one blank), without blanks at its end.
std::string AlignedLine(const ColumnWidths& widths, const std::vector<std::string>& cells) {
  std::string line;
  size_t columnEnd = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i == widths.size()) break;
    columnEnd += widths[i];
    line.resize(std::max(columnEnd, line.size() + 1), ' ');
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string LeaseTime(int32_t seconds) {
  char text[24];
  FormatLeaseTime(seconds, text, sizeof text);
  return text;
}

const char* StateName(int state) {
  switch (state) {
    case kLeaseStateLeased: return "leased";
    case kLeaseStateDeclined: return "declined";
    case kLeaseStateReclaimed: return "reclaimed";
    default: return "released";
  }
}

// The text of the file at path; false, with why, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (in) text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in && !in.bad()) return true;
  *why = "the lease file " + path + " cannot be read: " + std::strerror(errno);
  return false;
}

}  // namespace

std::string ServiceLeaseList(const std::vector<ServiceLease>& leases) {
  const ColumnWidths widths = {16, 16, 19, 16, 16};
  std::string list = AlignedLine(
      widths, {"allocated at", "IP", "MAC", "acknowledged at", "expires", "host name"});
  for (const ServiceLease& lease : leases) {
    const LeaseEntry& entry = lease.entry;
    const bool acknowledged = entry.acknowledgedAt != 0;
    list += "\n" + AlignedLine(widths, {
        LeaseTime(entry.allocatedAt), FormatAddress(entry.ip).text,
        FormatMac(entry.mac, 6).text, acknowledged ? LeaseTime(entry.acknowledgedAt) : "",
        acknowledged ? LeaseTime(static_cast<int32_t>(lease.expires)) : "",
        EscapedCut(lease.hostName, kHostNameMost)});
  }
  return list;
}

LeaseFileListing LeaseFileList(const std::string& path) {
  LeaseFileListing listing;
  std::string text;
  if (!ReadWholeFile(path, &text, &listing.why)) return listing;
  const LeaseText read = ReadLeaseText(text);
  if (read.kind == LeaseTextKind::kUnknownHeader) {
    listing.why = "the lease file " + path + " does not begin with the header of a lease file";
    return listing;
  }
  listing.read = true;
  const ColumnWidths widths = {16, 19, 10, 21};
  listing.list = AlignedLine(widths, {"IP", "MAC", "state", "expires", "host name"}) + "\n";
  for (const LeaseRow& row : read.leases)
    listing.list += AlignedLine(widths, {FormatAddress(row.address).text,
                                         FormatMac(row.hardware, row.hardwareLength).text,
                                         StateName(row.state), LocalDateTime(row.expire),
                                         EscapedCut(row.hostname, kHostNameMost)}) + "\n";
  for (const SkippedRow& skipped : read.skipped)
    listing.skipped += "lease file " + path + ", row " + std::to_string(skipped.line) +
                       " skipped: " + skipped.reason + "\n";
  return listing;
}
