// The lease file on a real disk: created, appended to, read again, damaged,
// locked, rewritten and interrupted, in a fresh temporary folder per test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "lease_file/lease_file.h"
#include "platform/durable_file.h"

#ifndef _WIN32
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/namespace_support.h"
#endif

namespace fs = std::filesystem;

namespace {

const char kHeader[] =
    "address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,fqdn_rev,hostname,"
    "state,user_context\n";

// The lease of the nth client: 10.1.<n / 250>.<n % 250 + 1>, hardware
// address 02:00:00:00:<n>.
LeaseRow Lease(int n, uint32_t valid = 3600, const std::string& hostname = "") {
  LeaseRow row;
  row.address = ParseAddress(
      ("10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1)).c_str());
  const uint8_t hardware[6] = {2, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  std::memcpy(row.hardware, hardware, sizeof hardware);
  row.hardwareLength = 6;
  row.validLifetime = valid;
  row.expire = 1766000000 + n + valid;
  row.hostname = hostname;
  row.allocatedAt = 1766000000 + n;
  return row;
}

std::vector<LeaseRow> Leases(int from, int to) {
  std::vector<LeaseRow> rows;
  for (int n = from; n < to; ++n) rows.push_back(Lease(n));
  return rows;
}

std::string Lines(const std::vector<LeaseRow>& rows) {
  std::string text;
  for (const LeaseRow& row : rows) text += FormatLeaseRow(row, PelmoraLeaseLayout());
  return text;
}

std::vector<std::string> Skipped(const LeaseFileLoad& load) {
  std::vector<std::string> lines;
  for (const SkippedRow& row : load.skipped)
    lines.push_back(std::to_string(row.line) + ": " + row.reason);
  return lines;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own, removed with everything in it at the end.
class LeaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("pelmora-lease-" + std::to_string(random()));
      if (fs::create_directory(candidate)) folder = candidate;
    }
    ASSERT_FALSE(folder.empty());
    path = (folder / "leases4.csv").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    if (fs::exists(path, ignored))
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
  }

  // Opens the file anew in a LeaseFile of its own and hands back what it read.
  LeaseFileLoad Reopen() {
    LeaseFile file;
    LeaseFileLoad load;
    EXPECT_TRUE(file.Open(path, &load)) << file.error();
    return load;
  }

  // Writes rows in one commit of a file opened for it.
  void CommitRows(const std::vector<LeaseRow>& rows) {
    LeaseFile file;
    LeaseFileLoad load;
    ASSERT_TRUE(file.Open(path, &load)) << file.error();
    for (const LeaseRow& row : rows) file.Append(row);
    ASSERT_TRUE(file.Commit()) << file.error();
  }

  fs::path folder;
  std::string path;
};

TEST_F(LeaseFileTest, AMissingFileIsCreatedWithItsHeader) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  EXPECT_EQ(load.start, LeaseFileStart::kCreated);
  EXPECT_TRUE(load.leases.empty());
  EXPECT_TRUE(load.skipped.empty());
  EXPECT_EQ(ReadText(path), kHeader);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), kHeader) << "a close with nothing held writes nothing";
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"leases4.csv"}) << "nothing is left beside it";
  EXPECT_EQ(Reopen().start, LeaseFileStart::kRead);
}

TEST_F(LeaseFileTest, AnEmptyFileOrAPartOfTheHeaderIsBegunAnew) {
  for (const std::string& text : {std::string(), std::string(kHeader).substr(0, 30)}) {
    WriteText(path, text);
    const LeaseFileLoad load = Reopen();
    EXPECT_EQ(load.start, LeaseFileStart::kBegunAnew) << text;
    EXPECT_EQ(ReadText(path), kHeader) << text;
  }
}

TEST_F(LeaseFileTest, CommittedRowsAreReadBackAndCounted) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  for (const LeaseRow& row : Leases(0, 64)) file.Append(row);
  file.Append(Lease(3, 0));              // ends the lease of 3
  file.Append(Lease(5, 60, "renewed"));  // a second row for 5
  EXPECT_EQ(file.rowCount(), 0u) << "held rows are not yet in the file";
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_EQ(file.rowCount(), 66u);
  EXPECT_EQ(file.liveCount(), 63u);
  EXPECT_EQ(ReadText(path), kHeader + Lines(Leases(0, 64)) + Lines({Lease(3, 0)}) +
                                Lines({Lease(5, 60, "renewed")}));
  ASSERT_TRUE(file.Close());

  LeaseFile again;
  ASSERT_TRUE(again.Open(path, &load)) << again.error();
  std::vector<LeaseRow> expected = Leases(0, 64);
  expected.erase(expected.begin() + 3);
  expected[4] = Lease(5, 60, "renewed");
  EXPECT_EQ(load.leases, expected);
  EXPECT_EQ(again.rowCount(), 66u);
  EXPECT_EQ(again.liveCount(), 63u);
}

// tests/lease_file_syscalls.py runs this test under strace: a commit of 64
// rows is one write and one fdatasync of the file.
TEST_F(LeaseFileTest, ABatchOf64RowsGoesInOneCommit) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  for (const LeaseRow& row : Leases(0, 64)) file.Append(row);
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), kHeader + Lines(Leases(0, 64)));
}

// A power cut in the middle of a write leaves a row without its line end.
// It was never committed: the open skips it and cuts it off, so that no
// later row makes it whole, whatever part of it was written.
TEST_F(LeaseFileTest, ATornLastRowIsSkippedAndCutOff) {
  const std::string whole = kHeader + Lines(Leases(0, 2));
  const std::string row = Lines({Lease(2)});
  struct Case {
    const char* what;
    std::string torn;
  };
  const Case cases[] = {
      {"cut in the middle", row.substr(0, 30)},
      {"cut after the last comma", row.substr(0, row.rfind(',') + 1)},
      {"only the line end lost", row.substr(0, row.size() - 1)},
  };
  for (const Case& c : cases) {
    WriteText(path, whole + c.torn);
    LeaseFile file;
    LeaseFileLoad load;
    ASSERT_TRUE(file.Open(path, &load)) << c.what << ": " << file.error();
    EXPECT_EQ(load.start, LeaseFileStart::kRead) << c.what;
    EXPECT_EQ(load.leases, Leases(0, 2)) << c.what;
    EXPECT_EQ(Skipped(load), std::vector<std::string>{"4: no line end: a torn row"}) << c.what;
    EXPECT_EQ(ReadText(path), whole) << c.what << ": cut off at the open";
    EXPECT_EQ(file.rowCount(), 2u) << c.what;
    file.Append(Lease(7));
    ASSERT_TRUE(file.Commit()) << file.error();
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText(path), whole + Lines({Lease(7)})) << c.what;
    load = Reopen();
    EXPECT_EQ(load.leases, (std::vector<LeaseRow>{Lease(0), Lease(1), Lease(7)})) << c.what;
    EXPECT_TRUE(load.skipped.empty()) << c.what;
  }
  // Kea's later header, whole but for its line end, gets it.
  const std::string header = std::string(kHeader, sizeof kHeader - 2) + ",pool_id";
  WriteText(path, header);
  EXPECT_TRUE(Reopen().skipped.empty());
  EXPECT_EQ(ReadText(path), header + "\n");
}

TEST_F(LeaseFileTest, DamagedRowsAreSkippedAndTheRestIsRead) {
  WriteText(path, kHeader + Lines(Leases(0, 3)) +
                      "10.1.0.9,02:00\n"
                      "10.1.0.300,02:00:00:00:00:09,,60,100,1,0,0,,0,\n"
                      "10.1.0.10,02:00:00:00:00:0g,,60,100,1,0,0,,0,\n" +
                      Lines(Leases(3, 5)));
  const LeaseFileLoad load = Reopen();
  EXPECT_EQ(load.start, LeaseFileStart::kRead);
  EXPECT_EQ(load.leases, Leases(0, 5));
  EXPECT_EQ(Skipped(load), (std::vector<std::string>{
                               "5: too few columns (2, the header has 11)",
                               "6: bad address",
                               "7: bad hardware address",
                           }));
}

TEST_F(LeaseFileTest, AFileWithAnUnknownHeaderIsMovedAsideNeverOverwritten) {
  const std::string first = "[DHCP]\nPoolSize=50\n";
  const std::string second = "addr,hw\n" + Lines({Lease(1)});
  WriteText(path, first);
  LeaseFileLoad load = Reopen();
  EXPECT_EQ(load.start, LeaseFileStart::kMovedAside);
  EXPECT_EQ(load.movedAside, path + ".unreadable");
  EXPECT_TRUE(load.leases.empty());
  EXPECT_EQ(ReadText(path), kHeader);
  EXPECT_EQ(ReadText(path + ".unreadable"), first);

  WriteText(path, second);
  load = Reopen();
  EXPECT_EQ(load.movedAside, path + ".unreadable.2");
  EXPECT_EQ(ReadText(path + ".unreadable"), first) << "the first one is kept";
  EXPECT_EQ(ReadText(path + ".unreadable.2"), second);
  EXPECT_EQ(ReadText(path), kHeader);
}

TEST_F(LeaseFileTest, KeasLaterHeaderIsKeptAndWrittenInItsColumns) {
  const std::string header =
      std::string(kHeader).substr(0, sizeof kHeader - 2) + ",pool_id\n";
  WriteText(path, header + "10.1.0.1,02:00:00:00:00:00,,3600,1766003600,1,0,0,,0,,4\n");
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  ASSERT_EQ(load.leases.size(), 1u);
  file.Append(Lease(1));
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.Rewrite()) << file.error();
  std::string second = Lines(Leases(1, 2));
  second.insert(second.size() - 1, ",0");
  EXPECT_EQ(ReadText(path),
            header + "10.1.0.1,02:00:00:00:00:00,,3600,1766003600,1,0,0,,0,,0\n" + second);
  ASSERT_TRUE(file.Close());
  const std::vector<LeaseRow> leases = {load.leases[0], Lease(1)};
  EXPECT_EQ(Reopen().leases, leases);
}

// What the disk refuses fails the open with the system's text and the
// file's name; what was in the file stays.
TEST_F(LeaseFileTest, AFolderInItsPlaceFailsTheOpen) {
  fs::create_directory(path);
  LeaseFile file;
  LeaseFileLoad load;
  EXPECT_FALSE(file.Open(path, &load));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.error().find("lease file " + path + ": "), 0u) << file.error();
  EXPECT_FALSE(file.Commit());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(LeaseFileTest, AMissingFolderFailsTheOpen) {
  path = (folder / "none" / "leases4.csv").string();
  LeaseFile file;
  LeaseFileLoad load;
  EXPECT_FALSE(file.Open(path, &load));
  EXPECT_EQ(file.error().find("lease file " + path + ": "), 0u) << file.error();
}

// A file without any write permission (the read-only attribute on Windows)
// is refused, also for root.
TEST_F(LeaseFileTest, AReadOnlyFileIsRefusedAndKept) {
  const std::string text = kHeader + Lines(Leases(0, 3));
  WriteText(path, text);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  LeaseFile file;
  LeaseFileLoad load;
  EXPECT_FALSE(file.Open(path, &load));
  EXPECT_EQ(file.error().find("lease file " + path + ": "), 0u) << file.error();
  EXPECT_EQ(ReadText(path), text);
}

TEST_F(LeaseFileTest, ASecondOpenFailsNamingTheFileUntilTheFirstCloses) {
  LeaseFile first, second;
  LeaseFileLoad load;
  ASSERT_TRUE(first.Open(path, &load)) << first.error();
  EXPECT_FALSE(second.Open(path, &load));
  EXPECT_EQ(second.error(), "lease file " + path + ": in use, locked by another process");
  first.Append(Lease(1));
  ASSERT_TRUE(first.Close());
  ASSERT_TRUE(second.Open(path, &load)) << second.error();
  EXPECT_EQ(load.leases, Leases(1, 2));
}

// The rows of a file that kept every change, for few live leases.
TEST_F(LeaseFileTest, ARewriteKeepsTheLeasesTheLockAndTheAppendsAfterIt) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  for (int round = 0; round < 60; ++round)
    for (const LeaseRow& row : Leases(0, 10)) file.Append(row);
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_TRUE(file.RewriteDue());
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(path, mode);
  ASSERT_TRUE(file.Rewrite()) << file.error();
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions(), mode) << "the new file keeps the old one's mode";
#endif
  EXPECT_FALSE(file.RewriteDue());
  EXPECT_EQ(file.rowCount(), 10u);
  EXPECT_EQ(file.liveCount(), 10u);
  EXPECT_EQ(ReadText(path), kHeader + Lines(Leases(0, 10)));
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  LeaseFile second;
  EXPECT_FALSE(second.Open(path, &load)) << "the new file is locked too";
  file.Append(Lease(10));
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Reopen().leases, Leases(0, 11)) << "appends go to the new file";
}

// What is held waits for the next commit; the torn row is not carried over.
TEST_F(LeaseFileTest, ARewriteKeepsWhatIsHeldAndLeavesTheTornRowBehind) {
  WriteText(path, kHeader + Lines(Leases(0, 2)) + "10.1.0.3,02");
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  file.Append(Lease(5));
  ASSERT_TRUE(file.Rewrite()) << file.error();
  EXPECT_EQ(ReadText(path), kHeader + Lines(Leases(0, 2)));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), kHeader + Lines(Leases(0, 2)) + Lines(Leases(5, 6)));
}

// The new file is written while commits go on: their rows reach it too,
// and so do the ends of leases.
TEST_F(LeaseFileTest, RowsCommittedDuringARewriteAreCarriedOver) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  for (const LeaseRow& row : Leases(0, 4)) file.Append(row);
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.BeginRewrite());
  EXPECT_FALSE(file.BeginRewrite()) << "one rewrite at a time";
  file.Append(Lease(4));
  file.Append(Lease(1, 0));
  ASSERT_TRUE(file.Commit()) << file.error();
  std::thread writer([&file] { file.WriteRewrite(); });
  writer.join();
  file.Append(Lease(5));
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.FinishRewrite()) << file.error();
  EXPECT_EQ(file.rowCount(), 7u);
  EXPECT_EQ(file.liveCount(), 5u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_TRUE(file.Close());
  std::vector<LeaseRow> left = Leases(0, 6);
  left.erase(left.begin() + 1);
  EXPECT_EQ(Reopen().leases, left);
}

// A temporary file that cannot be made leaves the old file in use, whole.
TEST_F(LeaseFileTest, ARewriteThatCannotWriteItsFileKeepsTheOldOne) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  for (const LeaseRow& row : Leases(0, 3)) file.Append(row);
  ASSERT_TRUE(file.Commit()) << file.error();
  fs::create_directory(path + ".tmp");
  EXPECT_FALSE(file.Rewrite());
  EXPECT_NE(file.error().find("lease file " + path + ": "), std::string::npos) << file.error();
  fs::remove(path + ".tmp");
  file.Append(Lease(3));
  ASSERT_TRUE(file.Commit()) << file.error();
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Reopen().leases, Leases(0, 4));
}

TEST_F(LeaseFileTest, ARewriteIsDueForManyDeadRows) {
  struct Case {
    int live;
    int dead;
    bool due;
  };
  const Case cases[] = {
      {0, 0, false},     {10, 490, false},    {10, 491, true},      {300, 299, false},
      {300, 300, false}, {300, 301, true},    {3000, 3000, false},  {3000, 3001, true},
      {9000, 9000, false}, {9000, 9001, true},
  };
  for (const Case& c : cases) {
    LeaseFile file;
    LeaseFileLoad load;
    fs::remove(path);
    ASSERT_TRUE(file.Open(path, &load)) << file.error();
    for (int n = 0; n < c.dead; ++n) file.Append(Lease(n % 50, 0));
    for (const LeaseRow& row : Leases(100, 100 + c.live)) file.Append(row);
    ASSERT_TRUE(file.Commit()) << file.error();
    EXPECT_EQ(file.RewriteDue(), c.due) << c.live << " live, " << c.dead << " dead";
  }
}

// A rewrite's every step may be cut short by a crash: the file still loads
// every lease, and a leftover temporary file is removed.
TEST_F(LeaseFileTest, AnUnfinishedRewriteLeavesTheFileWhole) {
  const std::string text = kHeader + Lines(Leases(0, 5)) + Lines(Leases(0, 5));
  struct Case {
    const char* what;
    std::string temporary;
  };
  const Case cases[] = {
      {"a temporary file cut short", kHeader + Lines(Leases(0, 2)).substr(0, 50)},
      {"a temporary file written whole, not renamed", kHeader + Lines(Leases(0, 5))},
      {"an empty temporary file", ""},
  };
  for (const Case& c : cases) {
    WriteText(path, text);
    WriteText(path + ".tmp", c.temporary);
    const LeaseFileLoad load = Reopen();
    EXPECT_EQ(load.leases, Leases(0, 5)) << c.what;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.what;
    EXPECT_EQ(ReadText(path), text) << c.what;
  }
}

#ifndef _WIN32

// Runs steps in a child that kills itself with SIGKILL after them: true
// when it died so, with the steps done.
bool KilledAfter(const std::function<bool()>& steps) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (steps()) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(LeaseFileTest, AProcessKilledInTheMiddleOfARewriteLeavesEveryLease) {
  const std::vector<LeaseRow> table = Leases(0, 20);
  const std::string rewritten = kHeader + Lines(table);
  struct Case {
    const char* what;
    int steps;  // 1 the temporary written, 2 and renamed, 3 the whole rewrite and an append
    std::vector<LeaseRow> leases;
  };
  const Case cases[] = {
      {"before the rename", 1, table},
      {"after the rename", 2, table},
      {"after the rewrite and a commit", 3, Leases(0, 21)},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    CommitRows(table);
    CommitRows(table);
    const bool killed = KilledAfter([&] {
      if (c.steps == 3) {
        LeaseFile file;
        LeaseFileLoad load;
        if (!file.Open(path, &load) || !file.Rewrite()) return false;
        file.Append(Lease(20));
        return file.Commit();
      }
      // The steps of a rewrite one by one, as LeaseFile::Rewrite takes them.
      std::string why;
      DurableFile* file = nullptr;
      DurableFile* temporary = nullptr;
      return DurableOpen(path.c_str(), &file, &why) == DurableOpenResult::kOpened &&
             DurableWriteTemporary(path.c_str(), rewritten, &temporary, &why) &&
             (c.steps == 1 || DurablePutInPlace(path.c_str(), &file, temporary, &why));
    });
    ASSERT_TRUE(killed) << c.what;
    LeaseFile file;
    LeaseFileLoad load;
    ASSERT_TRUE(file.Open(path, &load)) << c.what << ": the lock died with the process; "
                                        << file.error();
    EXPECT_EQ(load.leases, c.leases) << c.what;
    EXPECT_TRUE(load.skipped.empty()) << c.what;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.what;
  }
}

// Whether a second process can open the file: 1 or 0, and whether its
// text names the file.
std::vector<int64_t> OpenInAnotherProcess(const std::string& path) {
  return RunInChild([&path] {
    LeaseFile file;
    LeaseFileLoad load;
    const bool opened = file.Open(path, &load);
    return std::vector<int64_t>{opened, file.error().find(path) != std::string::npos};
  });
}

TEST_F(LeaseFileTest, AnotherProcessCannotOpenAHeldFileAlsoAfterARewrite) {
  LeaseFile file;
  LeaseFileLoad load;
  ASSERT_TRUE(file.Open(path, &load)) << file.error();
  EXPECT_EQ(OpenInAnotherProcess(path), (std::vector<int64_t>{0, 1}));
  ASSERT_TRUE(file.Rewrite()) << file.error();
  EXPECT_EQ(OpenInAnotherProcess(path), (std::vector<int64_t>{0, 1})) << "after a rewrite";
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(OpenInAnotherProcess(path), (std::vector<int64_t>{1, 0}));
}

// Root may write any file and folder, so a process of another user tells
// whether the rights of the disk are heeded.
class UnprivilegedLeaseFileTest : public LeaseFileTest {
 protected:
  void SetUp() override {
    const std::string why = RootUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    LeaseFileTest::SetUp();
  }
  // Whether nobody could open the file: 1 or 0, whether the text names it,
  // and whether a commit then worked; none when the child could not drop
  // its rights.
  std::vector<int64_t> OpenAsNobody() {
    return RunInChild([this] {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        return std::vector<int64_t>{};
      LeaseFile file;
      LeaseFileLoad load;
      const bool opened = file.Open(path, &load);
      file.Append(Lease(1));
      return std::vector<int64_t>{opened, file.error().find("lease file " + path) == 0,
                                  file.Commit()};
    });
  }
};

TEST_F(UnprivilegedLeaseFileTest, NoRightToTheFolderOrTheFileFailsTheOpen) {
  struct Case {
    const char* what;
    bool file;
    fs::perms folder, mode;
    std::vector<int64_t> told;
  };
  const fs::perms all = fs::perms::all;
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  const Case cases[] = {
      {"a missing file in a folder it may not write", false, readable, {}, {0, 1, 0}},
      {"a file it may not write", true, all,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, {0, 1, 0}},
      {"a file it may not read", true, all,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, {0, 1, 0}},
      {"a file it may read and write", true, readable, all, {1, 0, 1}},
  };
  const std::string text = kHeader + Lines(Leases(0, 3));
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.file) {
      WriteText(path, text);
      fs::permissions(path, c.mode);
    }
    fs::permissions(folder, c.folder);
    EXPECT_EQ(OpenAsNobody(), c.told) << c.what;
    if (!c.file) {
      EXPECT_FALSE(fs::exists(path)) << c.what;
    } else if (c.told[0] == 0) {
      EXPECT_EQ(ReadText(path), text) << c.what;
    }
  }
}

// In a mount namespace of its own, the child puts a small tmpfs in the
// folder's place, fills it, and commits until there is room again.
TEST_F(LeaseFileTest, AFullDiskFailsCommitsUntilThereIsRoomAndLosesNothing) {
  const std::string why = RootUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<int64_t> told = RunInChild([this] {
    std::vector<int64_t> steps;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
      return steps;
    LeaseFile file;
    LeaseFileLoad load;
    steps.push_back(file.Open(path, &load));
    for (const LeaseRow& row : Leases(0, 10)) file.Append(row);
    steps.push_back(file.Commit());
    // Fill the disk to its last byte.
    const fs::path filler = folder / "filler";
    {
      std::ofstream fill(filler, std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) fill.flush();
    }
    // Rows of another length than the first ten, so that the disk fills in
    // the middle of one.
    std::vector<LeaseRow> batch;
    for (int n = 10; n < 74; ++n) batch.push_back(Lease(n, 3600, "h"));
    for (const LeaseRow& row : batch) file.Append(row);
    steps.push_back(file.Commit());
    steps.push_back(file.error() == "lease file " + path + ": No space left on device");
    steps.push_back(ReadText(path).back() != '\n');
    file.Append(Lease(74));
    steps.push_back(file.Commit());
    fs::remove(filler);
    file.Append(Lease(75));
    steps.push_back(file.Commit());
    steps.push_back(file.Close());
    LeaseFile again;
    steps.push_back(again.Open(path, &load));
    std::vector<LeaseRow> expected = Leases(0, 10);
    expected.insert(expected.end(), batch.begin(), batch.end());
    expected.push_back(Lease(74));
    expected.push_back(Lease(75));
    steps.push_back(load.leases == expected);
    steps.push_back(static_cast<int64_t>(load.skipped.size()));
    return steps;
  });
  // Opened, committed; the full disk fails the commit with its text,
  // leaving a torn row, and the next one; once there is room, every row is
  // there and none is torn.
  EXPECT_EQ(told, (std::vector<int64_t>{1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0}));
}

// After a rewrite the file's committed end takes in the rows carried over
// into it: a commit that fails then (a file size limit cuts its write short)
// is written again from there, and no row is lost.
TEST_F(LeaseFileTest, AFailedCommitAfterARewriteKeepsTheRowsCarriedOver) {
  const std::vector<int64_t> told = RunInChild([this] {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    std::vector<int64_t> steps;
    LeaseFile file;
    LeaseFileLoad load;
    steps.push_back(file.Open(path, &load));
    for (const LeaseRow& row : Leases(0, 55)) file.Append(row);
    steps.push_back(file.Commit());
    steps.push_back(file.BeginRewrite());
    for (const LeaseRow& row : Leases(55, 60)) file.Append(row);
    steps.push_back(file.Commit());
    file.WriteRewrite();
    steps.push_back(file.FinishRewrite());
    const rlimit limit = {static_cast<rlim_t>(fs::file_size(path) + 10), RLIM_INFINITY};
    const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    steps.push_back(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    file.Append(Lease(60));
    steps.push_back(file.Commit());
    steps.push_back(setrlimit(RLIMIT_FSIZE, &none) == 0);
    file.Append(Lease(61));
    steps.push_back(file.Commit());
    steps.push_back(file.Close());
    LeaseFile again;
    steps.push_back(again.Open(path, &load));
    steps.push_back(load.leases == Leases(0, 62));
    steps.push_back(static_cast<int64_t>(load.leases.size()));
    return steps;
  });
  // Opened, committed, a rewrite begun, committed during it and finished;
  // the commit past the limit fails, the next one works, and every lease
  // is read back.
  EXPECT_EQ(told, (std::vector<int64_t>{1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 62}));
}

#endif

}  // namespace
