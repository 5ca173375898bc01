// Reads any bytes as the text of a lease file, and each of its lines as a
// row in Pelmora's columns and in Kea's later ones (with pool_id). Reading
// never crashes or reads outside the input; every row read formats as one
// line that reads back the same; and the leases loaded, written out again
// as a file, load the same without a row skipped. Any violation aborts.
//
// The loader is the one that LeaseFile::Open runs on a file's bytes, without
// the disk: tests/lease_file_test.cpp covers the disk.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "lease_file/lease_load.h"
#include "lease_file/lease_row.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "lease_row_fuzzer: %s\n", what);
  std::abort();
}

const LeaseLayout& PoolIdLayout() {
  static const LeaseLayout layout = [] {
    LeaseLayout columns = PelmoraLeaseLayout();
    columns.push_back(LeaseColumn::kPoolId);
    return columns;
  }();
  return layout;
}

void CheckRow(std::string_view line, const LeaseLayout& layout) {
  LeaseRow row;
  std::string reason;
  if (!ParseLeaseRow(line, layout, &row, &reason)) {
    Require(!reason.empty(), "a row not read has a reason");
    return;
  }
  const std::string formatted = FormatLeaseRow(row, layout);
  Require(formatted.find('\n') == formatted.size() - 1, "a row formats as one line");
  LeaseRow again;
  Require(ParseLeaseRow(std::string_view(formatted).substr(0, formatted.size() - 1), layout,
                        &again, &reason),
          "a row read formats as a row that reads");
  Require(again == row, "a row read reads back the same");
}

void CheckText(std::string_view text) {
  const LeaseText read = ReadLeaseText(text);
  if (read.kind != LeaseTextKind::kRows) {
    Require(read.rows == 0 && read.leases.empty() && read.skipped.empty(),
            "a text without a header has no rows");
    return;
  }
  Require(read.skipped.size() <= read.rows, "no more rows skipped than there are");
  for (size_t i = 1; i < read.skipped.size(); ++i)
    Require(read.skipped[i - 1].line < read.skipped[i].line, "skipped rows in the file's order");
  if (!read.skipped.empty())
    Require(read.skipped.front().line >= 2 && read.skipped.back().line <= read.rows + 1,
            "a skipped row's line is a line of a row");
  std::string rewritten = FormatLeaseHeader(read.layout);
  for (size_t i = 0; i < read.leases.size(); ++i) {
    Require(read.leases[i].validLifetime > 0, "an ended lease is left out");
    if (i > 0)
      Require(NetToHost(read.leases[i - 1].address) < NetToHost(read.leases[i].address),
              "one lease an address, by address");
    rewritten += FormatLeaseRow(read.leases[i], read.layout);
  }
  const LeaseText again = ReadLeaseText(rewritten);
  Require(again.kind == LeaseTextKind::kRows && again.skipped.empty() && !again.torn,
          "the leases loaded write a file that reads whole");
  Require(again.leases == read.leases, "the leases loaded load again the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    CheckRow(line, PelmoraLeaseLayout());
    CheckRow(line, PoolIdLayout());
    start = end + 1;
  }
  CheckText(text);
  return 0;
}
