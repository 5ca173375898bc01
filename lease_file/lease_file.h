// The lease file: every change of a lease as one row appended to a file in
// Kea's memfile CSV form, so that the leases outlive the program.
//
// The form (lease_row.h): a header line naming the columns, Kea 2.2's
//   address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,
//   fqdn_rev,hostname,state,user_context
// (a file with Kea's later pool_id column at the end is read and written in
// its own columns), then one row per change. The last row of an address
// wins; a row whose valid_lifetime is 0 ends that address's lease. state is
// 0 leased, 1 declined, 2 expired and reclaimed (3, released, as later Kea
// versions write it). expire is the acknowledgement's time plus
// valid_lifetime; user_context keeps the time of the offer. Kea reads such
// a file, and Pelmora reads Kea's.
//
// What it guarantees:
// - Rows are written in batches: Append holds a row, Commit writes every row
//   held in one write and flushes it to the disk once. A row whose Commit
//   returned true survives a crash of the program and a power cut.
// - A crash or power cut in the middle of a commit leaves at most a torn
//   last row (no line end). The next open skips it, says so, and cuts the
//   file back to the end of its last whole line, so that no later row
//   makes the torn one whole.
// - Only one process (and one LeaseFile) has the file at a time: Open takes
//   a lock and fails, naming the file, when another holds it.
// - A rewrite keeps one row per live lease, as the file's rows give it: it
//   writes them into path + ".tmp" in the same folder, flushes it, renames
//   it over the file and flushes the folder; the lock stays held. A crash
//   at any step leaves either the old file or the new one, each holding
//   every lease; a leftover ".tmp" is removed at the next open. Its long
//   part, the write of the new file, may run on another thread while
//   commits go on; the rows they add are carried over before the rename.
// - Open never fails because of what the file holds. Rows that cannot be
//   read are skipped, each with its line and why; a file whose first line
//   is no header that Pelmora reads is renamed to path + ".unreadable" (or
//   ".unreadable.2" and so on, never over another file) and a new file is
//   begun. Only the disk's failures (a folder in the file's place, a
//   read-only file, no right to the folder, a full disk) fail it, with the
//   system's text. A file without any write permission bit is refused, also
//   when the program runs as root.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lease_file/lease_load.h"
#include "lease_file/lease_row.h"

struct DurableFile;

enum class LeaseFileStart {
  kRead,        // the file was there and its rows were read
  kCreated,     // there was no file; one was made with its header
  kBegunAnew,   // the file was empty (or held a part of the header): the header was written
  kMovedAside,  // its first line was no header: renamed to movedAside, a new file begun
};

// What Open found.
struct LeaseFileLoad {
  LeaseFileStart start = LeaseFileStart::kRead;
  std::string movedAside;            // kMovedAside: the file's new name
  std::vector<LeaseRow> leases;      // the last row of each address, ended ones left out,
                                     // by address (host order)
  std::vector<SkippedRow> skipped;   // the rows not read, with their lines and why
};

class LeaseFile {
 public:
  LeaseFile() = default;
  ~LeaseFile();
  LeaseFile(const LeaseFile&) = delete;
  LeaseFile& operator=(const LeaseFile&) = delete;

  // Opens the file at path (creating it with its header when it is missing
  // or empty, and flushing it and its folder), takes its lock and reads it
  // into load. False, with error(), only when the disk fails or another
  // holds the lock; the file is then not open.
  bool Open(const std::string& path, LeaseFileLoad* load);

  // Holds a row for the next Commit, in the file's columns; ignored while
  // the file is not open.
  void Append(const LeaseRow& row);

  // Writes every row held in one write and flushes the file's data to the
  // disk once. False, with error(), when the write or the flush fails: then
  // none of the rows held may be counted on (a part of them may be on the
  // disk, the last one torn). They stay held, and the next Commit first cuts
  // the file back to its end after the last commit that worked and writes
  // them again, together with the rows appended since; so the caller only
  // has to tell its clients nothing that depended on them. Instead, it may
  // give its whole table to Rewrite, which drops the rows held.
  bool Commit();

  // True when the file holds many more rows than live leases: more than
  // twice as many, and more than a few hundred, so that a rewrite's cost
  // stays in proportion to the rows appended since the last one.
  bool RewriteDue() const;

  // A rewrite in three steps, of which only the first and the last hold up
  // the other calls, each a copy in memory and the last a short write:
  // BeginRewrite makes the new file's text from the live leases as of the
  // last commit (false when a rewrite is begun already or the file is not
  // open). WriteRewrite writes it into the temporary file and flushes it;
  // it touches nothing that the other calls touch, so another thread may
  // run it meanwhile, once, between the two. FinishRewrite appends to the
  // temporary file the rows committed since BeginRewrite, flushes it,
  // renames it over the file and flushes the folder; the rows held stay
  // held. False, with error(), when a step failed before the rename: the
  // old file then stays, whole, and the temporary one is removed. When only
  // the folder's flush fails, the new file is in place, and the next Commit
  // flushes the folder before it writes.
  bool BeginRewrite();
  void WriteRewrite();
  bool FinishRewrite();
  // The three steps at once.
  bool Rewrite();

  // Commits what is held and releases the lock; false when that commit
  // fails (the file is closed all the same).
  bool Close();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // Whether the last Open failed because another holds the file's lock.
  bool heldByAnother() const { return heldByAnother_; }
  // The last failure: "lease file <path>: <why>".
  const std::string& error() const { return error_; }
  // The rows in the file after its header, the skipped ones included and
  // the held ones not.
  uint64_t rowCount() const { return rows_; }
  // The addresses whose last row in the file gives a lease.
  uint64_t liveCount() const { return live_.size(); }

 private:
  bool Fail(const std::string& why);
  bool Lock();
  bool Load(bool existed, LeaseFileLoad* load);
  bool CutTornRow(const std::string& text);
  bool Begin();
  bool MoveAside(LeaseFileLoad* load);
  void TakeRows(const LeaseText& read);
  void Count(uint32_t address, bool live, std::string text);
  void DropRewrite();

  // What a commit has written of a held row: its address, whether it gives
  // a lease, and where its text lies in held_.
  struct HeldRow {
    uint32_t address;
    bool live;
    size_t begin, end;
  };
  // A rewrite begun: its text, then its temporary file once written, and
  // what was committed since it began, which goes to it before the rename.
  struct RewriteState {
    bool begun = false;
    std::string text;
    uint64_t rows = 0;            // the rows of text
    DurableFile* temporary = nullptr;
    std::string why;              // why WriteRewrite failed
    std::string since;            // the rows committed since it began
    uint64_t rowsSince = 0;
  };

  std::string path_;
  DurableFile* file_ = nullptr;
  LeaseLayout layout_;
  std::string held_;               // the rows held, as written
  std::vector<HeldRow> heldRows_;
  // The last row of each address that gives a lease, as written, by
  // address in host order: what a rewrite writes.
  std::map<uint32_t, std::string> live_;
  RewriteState rewrite_;
  uint64_t rows_ = 0;
  uint64_t committedLength_ = 0;  // the file's length after the last commit that worked
  bool cutBack_ = false;          // a commit failed: cut the file to committedLength_ first
  bool heldByAnother_ = false;
  bool folderFlushed_ = true;     // false: the folder must be flushed before the next write
  std::string error_;
};
