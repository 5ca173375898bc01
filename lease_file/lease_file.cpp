#include "lease_file/lease_file.h"

#include "base/text.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace {

// A rewrite is due when the rows are more than kFewRows and the dead ones
// more than the live ones.
constexpr uint64_t kFewRows = 500;

// The names tried in turn for a file moved aside.
constexpr int kAsideNames = 1000;

std::string AsideName(const std::string& path, int attempt) {
  const std::string name = path + ".unreadable";
  return attempt == 1 ? name : name + "." + std::to_string(attempt);
}

}  // namespace

LeaseFile::~LeaseFile() { Close(); }

bool LeaseFile::Fail(const std::string& why) {
  error_ = "lease file " + path_ + ": " + why;
  return false;
}

bool LeaseFile::Lock() {
  std::string why;
  switch (DurableOpen(path_.c_str(), &file_, &why)) {
    case DurableOpenResult::kOpened: return true;
    case DurableOpenResult::kHeld:
      heldByAnother_ = true;
      return Fail("in use, locked by another process");
    case DurableOpenResult::kFailed: break;
  }
  return Fail(why);
}

// Makes the open file hold Pelmora's header and nothing else.
bool LeaseFile::Begin() {
  layout_ = PelmoraLeaseLayout();
  const std::string header = FormatLeaseHeader(layout_);
  std::string why;
  if (!DurableTruncate(file_, 0, &why) ||
      !DurableAppend(file_, header.data(), header.size(), &why) ||
      !DurableFlushData(file_, &why))
    return Fail(why);
  committedLength_ = header.size();
  // A folder that cannot be flushed now fails the first commit instead.
  folderFlushed_ = DurableFlushFolder(path_.c_str(), &why);
  return true;
}

// Renames the open file to the first aside name that is free, then opens
// a new one in its place. The lock is held until the rename is done.
bool LeaseFile::MoveAside(LeaseFileLoad* load) {
  std::string why = "no free name beside it";
  for (int attempt = 1; attempt <= kAsideNames; ++attempt) {
    const std::string aside = AsideName(path_, attempt);
    if (DurableRenameAside(path_.c_str(), aside.c_str(), &why)) {
      load->movedAside = aside;
      DurableClose(file_);
      file_ = nullptr;
      return Lock();
    }
    if (!FileExists(aside.c_str())) break;  // a failure other than a name taken
  }
  return Fail("its header is unknown and it cannot be moved aside: " + why);
}

void LeaseFile::Count(uint32_t address, bool live, std::string text) {
  if (live)
    live_[NetToHost(address)] = std::move(text);
  else
    live_.erase(NetToHost(address));
}

void LeaseFile::TakeRows(const LeaseText& read) {
  layout_ = read.layout;
  rows_ = read.rows - (read.torn && read.rows > 0 ? 1 : 0);  // the torn row is cut off
  for (const LeaseRow& lease : read.leases)
    Count(lease.address, true, FormatLeaseRow(lease, layout_));
}

// A torn last row was never committed: the file is cut back to the end of
// its last whole line, so that no later row makes it whole. A header that
// lacks only its line end (Kea's later one, with no rows) gets it instead.
bool LeaseFile::CutTornRow(const std::string& text) {
  const size_t lineEnd = text.rfind('\n');
  std::string why;
  if (lineEnd == std::string::npos) {
    if (!DurableAppend(file_, "\n", 1, &why)) return Fail(why);
    committedLength_ = text.size() + 1;
  } else {
    if (!DurableTruncate(file_, lineEnd + 1, &why)) return Fail(why);
    committedLength_ = lineEnd + 1;
  }
  return DurableFlushData(file_, &why) || Fail(why);
}

bool LeaseFile::Open(const std::string& path, LeaseFileLoad* load) {
  Close();
  *load = LeaseFileLoad();
  path_ = path;
  error_.clear();
  heldByAnother_ = false;
  const bool existed = FileExists(path.c_str());
  if (!Lock()) return false;
  // What a rewrite left unfinished: the file itself still holds every lease.
  DurableRemove(DurableTemporaryPath(path.c_str()).c_str());
  if (Load(existed, load)) return true;
  DurableClose(file_);
  file_ = nullptr;
  return false;
}

bool LeaseFile::Load(bool existed, LeaseFileLoad* load) {
  std::string text, why;
  if (!DurableReadAll(file_, &text, &why)) return Fail(why);
  LeaseText read = ReadLeaseText(text);
  switch (read.kind) {
    case LeaseTextKind::kRows:
      load->start = LeaseFileStart::kRead;
      committedLength_ = text.size();
      if (read.torn && !CutTornRow(text)) return false;
      TakeRows(read);
      load->leases = std::move(read.leases);
      load->skipped = std::move(read.skipped);
      return true;
    case LeaseTextKind::kEmpty:
      load->start = existed ? LeaseFileStart::kBegunAnew : LeaseFileStart::kCreated;
      return Begin();
    case LeaseTextKind::kUnknownHeader:
      load->start = LeaseFileStart::kMovedAside;
      return MoveAside(load) && Begin();
  }
  return false;
}

void LeaseFile::Append(const LeaseRow& row) {
  if (file_ == nullptr) return;
  const size_t begin = held_.size();
  held_ += FormatLeaseRow(row, layout_);
  heldRows_.push_back({row.address, row.validLifetime > 0, begin, held_.size()});
}

bool LeaseFile::Commit() {
  if (file_ == nullptr) return Fail("not open");
  if (held_.empty() && folderFlushed_) return true;
  std::string why;
  if (!folderFlushed_) {
    if (!DurableFlushFolder(path_.c_str(), &why)) return Fail(why);
    folderFlushed_ = true;
  }
  if (cutBack_) {
    if (!DurableTruncate(file_, committedLength_, &why)) return Fail(why);
    cutBack_ = false;
  }
  if (!DurableAppend(file_, held_.data(), held_.size(), &why) ||
      !DurableFlushData(file_, &why)) {
    cutBack_ = true;
    return Fail(why);
  }
  committedLength_ += held_.size();
  rows_ += heldRows_.size();
  for (const HeldRow& row : heldRows_)
    Count(row.address, row.live, held_.substr(row.begin, row.end - row.begin));
  if (rewrite_.begun) {
    rewrite_.since += held_;
    rewrite_.rowsSince += heldRows_.size();
  }
  held_.clear();
  heldRows_.clear();
  return true;
}

bool LeaseFile::RewriteDue() const {
  const uint64_t dead = rows_ - live_.size();
  return dead > live_.size() && rows_ > kFewRows;
}

bool LeaseFile::BeginRewrite() {
  if (file_ == nullptr || rewrite_.begun) return false;
  rewrite_ = RewriteState();
  rewrite_.begun = true;
  rewrite_.text = FormatLeaseHeader(layout_);
  for (const auto& [address, text] : live_) rewrite_.text += text;
  rewrite_.rows = live_.size();
  return true;
}

void LeaseFile::WriteRewrite() {
  if (!DurableWriteTemporary(path_.c_str(), rewrite_.text, &rewrite_.temporary, &rewrite_.why))
    rewrite_.temporary = nullptr;
}

bool LeaseFile::FinishRewrite() {
  if (!rewrite_.begun) return Fail("no rewrite begun");
  std::string why = rewrite_.why;
  if (rewrite_.temporary == nullptr ||
      !DurableAppend(rewrite_.temporary, rewrite_.since.data(), rewrite_.since.size(), &why) ||
      !DurableFlushData(rewrite_.temporary, &why)) {
    DropRewrite();
    return Fail(why);
  }
  DurableFile* temporary = rewrite_.temporary;
  rewrite_.temporary = nullptr;  // put in place, or removed when that fails
  if (!DurablePutInPlace(path_.c_str(), &file_, temporary, &why)) {
    rewrite_ = RewriteState();
    return Fail(why);
  }
  committedLength_ = rewrite_.text.size() + rewrite_.since.size();
  rows_ = rewrite_.rows + rewrite_.rowsSince;
  cutBack_ = false;
  rewrite_ = RewriteState();
  folderFlushed_ = DurableFlushFolder(path_.c_str(), &why);
  return folderFlushed_ || Fail(why);
}

bool LeaseFile::Rewrite() {
  if (!BeginRewrite()) return Fail("a rewrite is begun already");
  WriteRewrite();
  return FinishRewrite();
}

// A temporary file that was written and is not put in place is closed and
// removed (DurablePutInPlace removes it itself when the rename fails).
void LeaseFile::DropRewrite() {
  if (rewrite_.temporary != nullptr) {
    DurableClose(rewrite_.temporary);
    DurableRemove(DurableTemporaryPath(path_.c_str()).c_str());
  }
  rewrite_ = RewriteState();
}

bool LeaseFile::Close() {
  const bool committed = file_ == nullptr || Commit();
  DropRewrite();
  DurableClose(file_);
  file_ = nullptr;
  held_.clear();
  heldRows_.clear();
  live_.clear();
  rows_ = 0;
  cutBack_ = false;
  folderFlushed_ = true;
  return committed;
}
