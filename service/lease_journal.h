// The leases kept across restarts: the lease table's changes go into the
// lease file (lease_file/) as rows, written and flushed to the disk before
// any reply that tells a client of them is sent, and the file's leases go
// back into the table when the service starts. The table and its rules stay
// as they are in memory; the file only remembers them.
//
// What a row says of an address, from its entry at the time of the commit:
// an acknowledged lease (state 0, the lease time given), a released one
// (state 2: the client keeps its claim, without times), a declined one, or
// one taken from its client by a fixed address (state 1, no hardware
// address: the address is reused only after probes), and an entry that is
// gone or has become an offer for another client ends the address's lease
// (valid_lifetime 0). Offers never acknowledged are not written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/lease_news.h"
#include "base/log_sink.h"
#include "base/operator_alerts.h"
#include "config/core_settings.h"
#include "lease_file/lease_file.h"
#include "leases/lease_table.h"

// The rows of changes are made where the changes are (staged, under the
// service lock) and written and flushed where the replies leave (a flush,
// perhaps on another thread), so that one flush takes the rows of all the
// replies that wait for it. Each core has one, bound to its lease table and
// to the settings that name the file and the lease time. It holds its own
// locks: the file's, taken by a flush, the start and the stop, and the
// staging's, taken after the service lock, never before.
class LeaseJournal {
 public:
  LeaseJournal(LeaseTable& leases, CoreSettings& given) : table_(leases), settings_(given) {}
  LeaseJournal(const LeaseJournal&) = delete;
  LeaseJournal& operator=(const LeaseJournal&) = delete;
  ~LeaseJournal();

  // At start, once the table is sized and before the service thread runs:
  // opens the lease file in force (LeaseFileInForce; none: nothing is kept)
  // and puts its leases back into the table, with the times they had, and
  // logs how many were restored and which rows were skipped; the leases it
  // leaves out are ended in the file before it returns. A file that
  // cannot be opened or written is alerted about once, and the service goes
  // on from memory, trying again at the next change. False, after an alert
  // and a close request, only when another program holds the file. The
  // leases put back are news for the lease list.
  bool Restore(LogSink& log, OperatorAlerts& alerts, LeaseNews& news);
  // Why the lease file could not be opened or written, the last time.
  const std::string& FileError() const { return file_.error(); }

  // Makes the rows of the table's changes since the last staging, in their
  // order; the service thread calls it once its requests are handled, before
  // their replies go to the sender.
  void Stage();

  // Writes every row staged so far and flushes them to the disk, once for
  // all of them; called before a reply whose rows were staged is sent. Where
  // a thread of its own sends the replies, it calls this, so that the
  // replies that queue up during one flush share the next.
  void Flush(LogSink& log, OperatorAlerts& alerts);

  // Whether replies wait for the lease file: from a start that opened one
  // (or will try again), until the stop.
  bool Kept() const;

  // Both, where the service thread sends its replies itself.
  void Commit(LogSink& log, OperatorAlerts& alerts);

  // The host name (option 12) that the client of the lease on address sent
  // with the request that is being acknowledged; it goes into the lease's
  // row. Called under the service lock.
  void NoteHostName(uint32_t address, const uint8_t* name, int length);

  // The host name that the last row of the lease on address gives (as the
  // client sent it); empty when there is none, as while the leases are
  // kept in memory only. Called under the service lock.
  std::string HostNameOf(uint32_t address);

  // Closes the file at a stop; later commits write nothing.
  void Close(LogSink& log);

 private:
  bool RowOfChange(uint32_t address, int64_t now, LeaseRow* row);
  std::vector<LeaseRow> RowsOfTable(int64_t now);
  void Remember(const std::vector<LeaseRow>& rows);
  void TellCannotSave(LogSink& log, OperatorAlerts& alerts, const std::string& why);
  void TellSavedAgain(LogSink& log);
  bool OpenLate(int64_t now);
  void LogSkippedRows(const LeaseFileLoad& load, LogSink& log);
  void PutBackLeases(const LeaseFileLoad& load, LogSink& log, LeaseNews& news);
  void EndLeasesLeftOut(const LeaseFileLoad& load, LogSink& log, OperatorAlerts& alerts);
  void RewriteWhenDue(LogSink& log);
  void EndRewrite();

  LeaseTable& table_;  // whose changes it keeps
  CoreSettings& settings_;
  std::mutex mutex_;  // the file: a flush, the start and the stop
  LeaseFile file_;
  std::string path_;  // empty: leases in memory only
  bool failing_ = false;  // told the operator that leases cannot be saved
  std::atomic<bool> open_{false};  // from the start to the stop
  // Guards staged_ and written_; taken after the service lock, never before.
  std::mutex staging_;
  std::vector<LeaseRow> staged_;  // made, not yet handed to the file
  std::atomic<uint64_t> stagings_{0};  // moves with each staging
  uint64_t flushedStagings_ = 0;       // stagings at the last flush; under mutex_
  // The last row made of each address, which tells whether a change of its
  // entry needs a row at all, and what a row that ends it names.
  std::unordered_map<uint32_t, LeaseRow> written_;
  // Host names of acknowledgements not yet staged, by address; under the
  // service lock.
  std::unordered_map<uint32_t, std::string> hostNames_;
  // A rewrite under way (under mutex_): its thread, and whether it has
  // written the new file.
  bool rewriting_ = false;
  std::thread rewriter_;
  std::atomic<bool> rewritten_{false};
};

// What a look at the lease file in force finds, for a report of the
// settings of record: its path (empty: leases in memory only), whether it
// exists, the leases it holds, and why it cannot be read, when it cannot.
struct LeaseFileSummary {
  std::string path;
  bool exists = false;
  uint64_t leases = 0;
  uint64_t skipped = 0;
  std::string problem;
};
LeaseFileSummary SummarizeLeaseFile(const CoreSettings& settings, const DhcpSettings& record);
