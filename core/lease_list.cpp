#include "core/lease_list.h"

#include <cstdio>
#include <ctime>

#include "base/dhcp_message.h"
#include "base/text.h"
#include "platform/clock.h"
#include "service/service_lock.h"

const LeaseListColumn LeaseListColumns[4] = {
    {0, 90, "allocated at"},
    {0, 100, "IP"},
    {0, 100, "MAC"},
    {0, 90, "renew at"},
};

void FormatLeaseTime(int32_t seconds, char* out, uint32_t size) {
  struct tm local = {};
  LocalTimeOf(seconds, &local);
  // tm_mon counts from 0, hence the 1 added: 5 March, 14:07:09 gives "03/05 14:07:09".
  std::snprintf(out, size, "%02d/%02d %02d:%02d:%02d", local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::vector<LeaseEntry> LeaseListSnapshot(const LeaseTable& table) {
  std::vector<LeaseEntry> snapshot;
  snapshot.reserve(static_cast<size_t>(table.leaseCount()));
  // The index is signed so that the loop can end at -1; an empty table starts there and yields no
  // rows.
  for (int32_t i = table.leaseCount() - 1; i >= 0; --i)
    snapshot.push_back(*table.at(i));
  return snapshot;
}

LeaseListRow FormatLeaseRow(const LeaseEntry& lease) {
  LeaseListRow row;
  FormatLeaseTime(lease.allocatedAt, row.cells[0], sizeof row.cells[0]);
  CopyText(row.cells[1], sizeof row.cells[1], FormatAddress(lease.ip).text);
  CopyText(row.cells[2], sizeof row.cells[2], FormatMac(lease.mac, 6).text);
  row.cells[3][0] = '\0';
  if (lease.acknowledgedAt != 0)
    FormatLeaseTime(lease.acknowledgedAt, row.cells[3], sizeof row.cells[3]);
  return row;
}

std::vector<PipeLeaseRow> PipeLeaseRows(const LeaseTable& table) {
  std::vector<LeaseEntry> snapshot;
  {
    // The hold ends with this block. Everything after it works on the copy, never on the table.
    ServiceLockHold hold;
    snapshot = LeaseListSnapshot(table);
  }
  std::vector<PipeLeaseRow> rows(snapshot.size());
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const LeaseListRow row = FormatLeaseRow(snapshot[i]);
    for (int cell = 0; cell < 4; ++cell)
      CopyText(rows[i].cells[cell], kPipeCellBytes, row.cells[cell]);
  }
  return rows;
}
