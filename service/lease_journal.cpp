#include "service/lease_journal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/fixed_addresses.h"
#include "config/lease_file_setting.h"
#include "config/settings.h"
#include "lease_file/lease_file.h"
#include "lease_file/lease_load.h"
#include "leases/lease_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/reply_options.h"
#include "service/service_lock.h"

namespace {

// As many skipped rows as the start names one by one; the rest are counted.
constexpr size_t kSkippedRowsNamed = 20;

bool IsLive(const LeaseRow& row) { return row.validLifetime != 0; }

// The hardware address as the table keeps it: zero-filled to 16 bytes; its
// length is taken to its last byte that is not zero, and at least 6.
uint8_t HardwareLength(const LeaseEntry& entry) {
  uint8_t length = 16;
  while (length > 6 && entry.mac[length - 1] == 0) --length;
  return length;
}

LeaseRow RowOfHolder(const LeaseEntry& entry) {
  LeaseRow row;
  row.address = entry.ip;
  row.hardwareLength = HardwareLength(entry);
  std::memcpy(row.hardware, entry.mac, row.hardwareLength);
  row.allocatedAt = entry.allocatedAt > 0 ? entry.allocatedAt : 0;
  return row;
}

bool SameHolder(const LeaseRow& a, const LeaseRow& b) {
  return a.hardwareLength == b.hardwareLength &&
         std::memcmp(a.hardware, b.hardware, a.hardwareLength) == 0;
}

// Which entries a table too small for the file keeps: declined addresses
// first (without them an address found in use would go out as new, unprobed),
// then the leases acknowledged last, then released ones.
bool KeptFirst(const LeaseEntry& a, const LeaseEntry& b) {
  const bool aDeclined = !HasHardwareAddress(a), bDeclined = !HasHardwareAddress(b);
  if (aDeclined != bDeclined) return aDeclined;
  return static_cast<uint32_t>(a.acknowledgedAt) > static_cast<uint32_t>(b.acknowledgedAt);
}

// The entries of the file's leases in the order KeptFirst keeps them; a
// lease of a client that has a fixed address now is left out.
std::vector<LeaseEntry> EntriesOfLeases(CoreSettings& settings,
                                        const std::vector<LeaseRow>& leases,
                                        LogSink& log) {
  std::unordered_set<std::string> fixedClients;
  for (const FixedAssignment& fixed : FixedAssignments(settings))
    fixedClients.insert(fixed.hardware.text);
  std::vector<LeaseEntry> entries;
  for (const LeaseRow& row : leases) {
    LeaseEntry entry = {};
    entry.ip = row.address;
    std::memcpy(entry.mac, row.hardware, std::min<size_t>(row.hardwareLength, 16));
    if (row.state == kLeaseStateLeased && row.hardwareLength > 0) {
      const int64_t acknowledged = std::max<int64_t>(row.expire - row.validLifetime, 1);
      if (acknowledged > INT32_MAX) continue;
      entry.acknowledgedAt = static_cast<int32_t>(acknowledged);
      entry.allocatedAt = row.allocatedAt > 0 && row.allocatedAt <= INT32_MAX
                              ? static_cast<int32_t>(row.allocatedAt)
                              : entry.acknowledgedAt;
    }
    if (row.hardwareLength > 0 &&
        fixedClients.count(FormatMac(entry.mac, 6).text) != 0) {
      LogMessage(5, log, "Lease of %s on %s dropped: that client has a fixed address",
                 FormatMac(entry.mac, 6).text, FormatAddress(entry.ip).text);
      continue;
    }
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), KeptFirst);
  return entries;
}

}  // namespace

LeaseJournal::~LeaseJournal() {
  if (rewriter_.joinable()) rewriter_.join();
}

// The row that tells of the address's entry now, or false when none is
// needed: an offer that was never acknowledged, or what the file says
// already.
bool LeaseJournal::RowOfChange(uint32_t address, int64_t now, LeaseRow* row) {
  const auto written = written_.find(address);
  const bool onFile = written != written_.end() && IsLive(written->second);
  const uint32_t lifetime = LeaseSeconds(settings_.record.leaseMinutes);
  const LeaseEntry* entry = FindLeaseByAddress(table_, address, false);
  if (entry != nullptr && !HasHardwareAddress(*entry)) {
    if (onFile && written->second.state == kLeaseStateDeclined) return false;
    *row = LeaseRow();
    row->address = address;
    row->state = kLeaseStateDeclined;
    row->validLifetime = lifetime;
    row->expire = now + lifetime;
    return true;
  }
  if (entry != nullptr && entry->acknowledgedAt != 0) {
    *row = RowOfHolder(*entry);
    row->validLifetime = lifetime;
    row->expire = int64_t{entry->acknowledgedAt} + lifetime;
    const auto name = hostNames_.find(address);
    if (name != hostNames_.end())
      row->hostname = name->second;
    else if (onFile && SameHolder(written->second, *row))
      row->hostname = written->second.hostname;
    return true;
  }
  if (entry != nullptr && entry->allocatedAt == 0) {  // released
    if (onFile && written->second.state == kLeaseStateReclaimed &&
        SameHolder(written->second, RowOfHolder(*entry)))
      return false;
    *row = RowOfHolder(*entry);
    row->state = kLeaseStateReclaimed;
    row->validLifetime = lifetime;
    row->expire = now;
    if (onFile) row->hostname = written->second.hostname;
    return true;
  }
  // Gone, or an offer (perhaps for another client): the lease on file ends.
  if (!onFile) return false;
  *row = written->second;
  row->validLifetime = 0;
  row->expire = now;
  return true;
}

// Every entry that a file keeps, as its row: what a rewrite writes, and
// what a file opened late is given.
std::vector<LeaseRow> LeaseJournal::RowsOfTable(int64_t now) {
  std::vector<LeaseRow> rows;
  for (int32_t i = 0; i < table_.leaseCount(); ++i) {
    LeaseRow row;
    const uint32_t address = table_.at(i)->ip;
    written_.erase(address);  // so that its row is made from the entry alone
    if (RowOfChange(address, now, &row)) rows.push_back(row);
  }
  return rows;
}

void LeaseJournal::Remember(const std::vector<LeaseRow>& rows) {
  for (const LeaseRow& row : rows) written_[row.address] = row;
}

void LeaseJournal::TellCannotSave(LogSink& log, OperatorAlerts& alerts, const std::string& why) {
  if (failing_) return;
  failing_ = true;
  LogMessage(1, log, "Leases cannot be saved: %s", why.c_str());
  char text[512];
  std::snprintf(text, sizeof text,
                "Leases cannot be saved to %s\n%s\nThe server goes on with the leases "
                "in memory, which a restart loses",
                path_.c_str(), why.c_str());
  alerts.AlertLater(text, kAlertCaption, kAlertWarning);
}

void LeaseJournal::TellSavedAgain(LogSink& log) {
  if (!failing_) return;
  failing_ = false;
  LogMessage(1, log, "Leases are saved again to %s", path_.c_str());
}

// A file that could not be opened at start is tried again at each change;
// once it opens, it is given the whole table, as the table is what the
// clients were told.
bool LeaseJournal::OpenLate(int64_t now) {
  LeaseFileLoad ignored;
  if (!file_.Open(path_, &ignored)) return false;
  ServiceLockHold service;
  std::lock_guard<std::mutex> staging(staging_);
  written_.clear();
  for (const LeaseRow& row : ignored.leases) written_[row.address] = row;
  const std::vector<LeaseRow> rows = RowsOfTable(now);
  for (const LeaseRow& row : rows) file_.Append(row);
  Remember(rows);
  staged_.clear();  // older than the table's rows
  return true;
}

void LeaseJournal::LogSkippedRows(const LeaseFileLoad& load, LogSink& log) {
  for (size_t i = 0; i < load.skipped.size() && i < kSkippedRowsNamed; ++i)
    LogMessage(1, log, "Lease file %s, row %llu skipped: %s", path_.c_str(),
               static_cast<unsigned long long>(load.skipped[i].line),
               load.skipped[i].reason.c_str());
  if (load.skipped.size() > kSkippedRowsNamed)
    LogMessage(1, log, "Lease file %s: %llu more rows skipped", path_.c_str(),
               static_cast<unsigned long long>(load.skipped.size() - kSkippedRowsNamed));
  if (load.start == LeaseFileStart::kMovedAside)
    LogMessage(1, log,
               "Lease file %s has no header that can be read: it is kept as %s and a new "
               "one is begun",
               path_.c_str(), load.movedAside.c_str());
}

void LeaseJournal::PutBackLeases(const LeaseFileLoad& load, LogSink& log, LeaseNews& news) {
  std::vector<LeaseEntry> entries = EntriesOfLeases(settings_, load.leases, log);
  const size_t room = static_cast<size_t>(std::max(table_.capacity, 0));
  if (entries.size() > room) {
    LogMessage(1, log,
               "%llu leases of the lease file do not fit in the pool of %d: declined "
               "addresses are kept first, then the leases acknowledged last",
               static_cast<unsigned long long>(entries.size()), static_cast<int>(room));
    entries.resize(room);
  }
  const size_t restored = entries.size();
  RestoreLeaseEntries(table_, std::move(entries));
  news.RefreshLeaseList();  // the list shows them at once
  LogMessage(5, log, "%llu leases restored from %s, %llu rows skipped",
             static_cast<unsigned long long>(restored), path_.c_str(),
             static_cast<unsigned long long>(load.skipped.size()));
}

// The file's leases that the start did not put back (no room in the pool,
// a client with a fixed address now, a time past 32 bits) end in the file
// at once, so that the file and the table agree: a later start that has
// room would otherwise bring them back beside their clients' newer leases.
void LeaseJournal::EndLeasesLeftOut(const LeaseFileLoad& load, LogSink& log,
                                    OperatorAlerts& alerts) {
  const int64_t now = CalendarSeconds();
  bool ended = false;
  for (const LeaseRow& lease : load.leases) {
    if (FindLeaseByAddress(table_, lease.address, false) != nullptr) continue;
    LeaseRow end = lease;
    end.validLifetime = 0;
    end.expire = now;
    file_.Append(end);
    written_[end.address] = end;
    ended = true;
  }
  if (ended && !file_.Commit()) TellCannotSave(log, alerts, file_.error());
}

// After a commit that worked: a file that has grown far past the table is
// rewritten. The new file is written and flushed on a thread of its own
// while the commits go on; the commit after that puts it in place.
void LeaseJournal::RewriteWhenDue(LogSink& log) {
  if (rewriting_) {
    if (!rewritten_) return;
    rewriter_.join();
    rewriting_ = false;
    if (!file_.FinishRewrite())
      LogMessage(1, log, "Lease file not rewritten: %s", file_.error().c_str());
    return;
  }
  if (!file_.RewriteDue() || !file_.BeginRewrite()) return;
  rewritten_ = false;
  try {
    rewriter_ = std::thread([this] {
      file_.WriteRewrite();
      rewritten_ = true;
    });
  } catch (const std::exception&) {
    file_.WriteRewrite();  // no thread: the commit waits for it once
    rewritten_ = true;
  }
  rewriting_ = true;
}

// A rewrite still under way when the file is closed is waited for and
// dropped: the file it would replace holds every lease.
void LeaseJournal::EndRewrite() {
  if (rewriter_.joinable()) rewriter_.join();
  rewriting_ = false;
}

bool LeaseJournal::Restore(LogSink& log, OperatorAlerts& alerts, LeaseNews& news) {
  std::lock_guard<std::mutex> hold(mutex_);
  EndRewrite();
  path_ = LeaseFileInForce(settings_, settings_.record);
  written_.clear();
  hostNames_.clear();
  failing_ = false;
  open_ = false;
  staged_.clear();
  flushedStagings_ = stagings_.load();
  table_.keepsChanges = !path_.empty();
  table_.changes.clear();
  if (path_.empty()) {
    LogMessage(5, log, "Leases are kept in memory only (LeaseFile=none)");
    return true;
  }
  LeaseFileLoad load;
  if (!file_.Open(path_, &load)) {
    if (file_.heldByAnother()) {
      ShowAlert(alerts, "The lease file %s is in use by another program\n%s",
                kAlertCaption, kAlertError, path_.c_str(), file_.error().c_str());
      alerts.PostClose();
      table_.keepsChanges = false;
      return false;
    }
    TellCannotSave(log, alerts, file_.error());
    open_ = true;  // tried again at the next change
    return true;
  }
  LogSkippedRows(load, log);
  Remember(load.leases);
  PutBackLeases(load, log, news);
  EndLeasesLeftOut(load, log, alerts);
  open_ = true;
  return true;
}

void LeaseJournal::NoteHostName(uint32_t address, const uint8_t* name, int length) {
  if (!open_) return;
  std::string text(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
  hostNames_[address] = std::move(text);
}

std::string LeaseJournal::HostNameOf(uint32_t address) {
  std::lock_guard<std::mutex> staging(staging_);
  const auto written = written_.find(address);
  return written != written_.end() && IsLive(written->second) ? written->second.hostname
                                                              : std::string();
}

void LeaseJournal::Stage() {
  if (!open_) return;
  const int64_t now = CalendarSeconds();
  ServiceLockHold service;
  const std::vector<uint32_t> changes = TakeLeaseChanges(table_);
  if (changes.empty()) return;
  std::lock_guard<std::mutex> staging(staging_);
  std::unordered_set<uint32_t> seen;
  for (const uint32_t address : changes) {
    if (!seen.insert(address).second) continue;
    LeaseRow row;
    if (!RowOfChange(address, now, &row)) continue;
    staged_.push_back(row);
    written_[row.address] = row;
  }
  hostNames_.clear();
  stagings_.fetch_add(1);
}

void LeaseJournal::Flush(LogSink& log, OperatorAlerts& alerts) {
  const uint64_t stagings = stagings_.load();
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_ || stagings == flushedStagings_) return;
  flushedStagings_ = stagings;
  std::vector<LeaseRow> rows;
  {
    std::lock_guard<std::mutex> staging(staging_);
    rows.swap(staged_);
  }
  if (rows.empty()) return;
  const int64_t now = CalendarSeconds();
  if (!file_.isOpen()) {
    if (!OpenLate(now)) {
      TellCannotSave(log, alerts, file_.error());
      return;
    }
    rows.clear();  // the whole table is held already
  }
  for (const LeaseRow& row : rows) file_.Append(row);
  if (!file_.Commit()) {
    TellCannotSave(log, alerts, file_.error());
    return;
  }
  TellSavedAgain(log);
  RewriteWhenDue(log);
}

bool LeaseJournal::Kept() const { return open_; }

void LeaseJournal::Commit(LogSink& log, OperatorAlerts& alerts) {
  Stage();
  Flush(log, alerts);
}

// Changes not yet committed belong to replies not sent, which no client
// counts on; the stop may come while the service thread is still inside a
// request, so the table is not looked at.
void LeaseJournal::Close(LogSink& log) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_ = false;
  EndRewrite();
  if (file_.isOpen() && !file_.Close())
    LogMessage(1, log, "Leases cannot be saved: %s", file_.error().c_str());
  path_.clear();  // a commit after the stop writes nothing
}

LeaseFileSummary SummarizeLeaseFile(const CoreSettings& settings, const DhcpSettings& record) {
  LeaseFileSummary summary;
  summary.path = LeaseFileInForce(settings, record);
  if (summary.path.empty()) return summary;
  summary.exists = FileExists(summary.path.c_str());
  if (!summary.exists) return summary;
  std::ifstream in(summary.path, std::ios::binary);
  if (!in) {
    summary.problem = "it cannot be read";
    return summary;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const LeaseText read = ReadLeaseText(text);
  if (read.kind == LeaseTextKind::kUnknownHeader)
    summary.problem = "its first line is no header that can be read";
  summary.leases = read.leases.size();
  summary.skipped = read.skipped.size();
  return summary;
}
