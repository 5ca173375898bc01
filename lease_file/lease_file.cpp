#include "lease_file/lease_file.h"

#include "platform/durable_file.h"
#include "platform/platform.h"

namespace {

// A rewrite is due when the dead rows are both more than the live ones and
// more than kFewRows, or more than kManyDeadRows whatever lives.
constexpr uint64_t kFewRows = 500;
constexpr uint64_t kManyDeadRows = 5000;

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

void LeaseFile::Count(uint32_t address, bool live) {
  if (live)
    live_.insert(address);
  else
    live_.erase(address);
}

void LeaseFile::TakeRows(const LeaseText& read) {
  layout_ = read.layout;
  rows_ = read.rows;
  for (const LeaseRow& lease : read.leases) live_.insert(lease.address);
  // A torn last row gets its line end before the next row.
  if (read.torn) held_ = "\n";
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
  held_ += FormatLeaseRow(row, layout_);
  heldLeases_.emplace_back(row.address, row.validLifetime > 0);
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
  rows_ += heldLeases_.size();
  for (const auto& [address, live] : heldLeases_) Count(address, live);
  held_.clear();
  heldLeases_.clear();
  return true;
}

bool LeaseFile::RewriteDue() const {
  const uint64_t dead = rows_ - live_.size();
  return (dead > live_.size() && rows_ > kFewRows) || dead > kManyDeadRows;
}

bool LeaseFile::Rewrite(const std::vector<LeaseRow>& rows) {
  if (file_ == nullptr) return Fail("not open");
  std::string text = FormatLeaseHeader(layout_);
  for (const LeaseRow& row : rows) text += FormatLeaseRow(row, layout_);
  std::string why;
  DurableFile* temporary = nullptr;
  if (!DurableWriteTemporary(path_.c_str(), text, &temporary, &why) ||
      !DurablePutInPlace(path_.c_str(), &file_, temporary, &why))
    return Fail(why);
  committedLength_ = text.size();
  cutBack_ = false;
  held_.clear();
  heldLeases_.clear();
  rows_ = rows.size();
  live_.clear();
  for (const LeaseRow& row : rows) Count(row.address, row.validLifetime > 0);
  folderFlushed_ = DurableFlushFolder(path_.c_str(), &why);
  return folderFlushed_ || Fail(why);
}

bool LeaseFile::Close() {
  const bool committed = file_ == nullptr || Commit();
  DurableClose(file_);
  file_ = nullptr;
  held_.clear();
  heldLeases_.clear();
  live_.clear();
  rows_ = 0;
  cutBack_ = false;
  folderFlushed_ = true;
  return committed;
}
