// The log file on a real disk: its stamped lines, its rotation at a size
// with the last two files kept, and a writer that never makes a thread
// that logs wait, while the file blocks (a FIFO nobody reads) or cannot be
// opened at all; and the Windows service's window, which writes to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/event_log.h"
#include "base/log_file.h"
#include "platform/clock.h"
#include "shell/service_log_window.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("pelmora-log-" + std::to_string(random()));
      if (fs::create_directory(candidate)) folder = candidate;
    }
    ASSERT_FALSE(folder.empty());
    path = (folder / "pelmora.log").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The texts of the file's lines, their stamps taken off; a line indented
  // under the one before continues its text.
  static std::vector<std::string> Texts(const std::string& file) {
    std::vector<std::string> texts;
    std::istringstream in(Read(file));
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
    const std::string indent(20, ' ');
    for (std::string line; std::getline(in, line);) {
      if (!texts.empty() && line.rfind(indent, 0) == 0 && line.size() > indent.size()) {
        texts.back() += "\n" + line.substr(indent.size());
        continue;
      }
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, stamped)) << "not stamped: " << line;
      texts.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return texts;
  }

  fs::path folder;
  std::string path;
};

TEST_F(LogFileTest, LinesAndAlertsAreAppendedWithTheirLocalTime) {
  {
    std::ofstream(path, std::ios::binary) << "2026-01-01 00:00:00 from an earlier run\n";
    LogFile log(path);
    ASSERT_TRUE(log.Start());
    log.AddLine("Starting DHCP thread", true);
    log.AddAlert("Can not initialize DHCP server\nInsufficient privileges to run\n", "Pelmora");
    log.Finish(5000);
  }
  // An alert's further lines are indented under its first, so that a
  // reader sees where it ends; its own line end adds no empty line.
  const std::vector<std::string> expected = {
      "from an earlier run", "Starting DHCP thread",
      "Pelmora: Can not initialize DHCP server\nInsufficient privileges to run"};
  EXPECT_EQ(Texts(path), expected) << Read(path);
  EXPECT_EQ(Read(path).back(), '\n');
}

TEST_F(LogFileTest, StampIsTheLocalCalendarTime) {
  struct tm local = {};
  ASSERT_TRUE(LocalTimeOf(86400 * 365, &local));
  char expected[64];
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d x\n",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
  EXPECT_EQ(StampedLogLine(86400 * 365, "x"), expected);
}

// Each line written alone, so that the rotation points are known: a line
// goes into the file while the file stays within the size with it.
TEST_F(LogFileTest, RotatesAtTheSizeKeepingTheLastTwoFiles) {
  constexpr uint64_t kRotateAt = 1000;
  const struct {
    const char* what;
    int lines;
    int files;  // pelmora.log, .1, .2 that exist afterwards
  } cases[] = {
      {"below the size: one file", 20, 1},
      {"past it once", 40, 2},
      {"past it twice", 70, 3},
      {"many times: still the last two kept", 400, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", ".1", ".2", ".3"}) fs::remove(path + suffix);
    {
      LogFile log(path, kRotateAt);
      ASSERT_TRUE(log.Start());
      for (int n = 0; n < c.lines; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "line %05d", n);  // 31 bytes stamped
        log.AddLine(line, true);
        log.Finish(5000);
      }
    }
    std::vector<std::string> all;
    int files = 0;
    for (const char* suffix : {".2", ".1", ""}) {
      const std::string file = path + suffix;
      if (!fs::exists(file)) continue;
      ++files;
      EXPECT_LE(fs::file_size(file), kRotateAt) << file;
      // A rotated file was full: another line would not have fitted.
      if (*suffix != '\0') {
        EXPECT_GT(fs::file_size(file) + 31, kRotateAt) << file;
      }
      for (const std::string& text : Texts(file)) all.push_back(text);
    }
    EXPECT_EQ(files, c.files);
    EXPECT_FALSE(fs::exists(path + ".3"));
    // The newest lines, in order and none missing, end with the last one.
    ASSERT_FALSE(all.empty());
    const int first = c.lines - static_cast<int>(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "line %05d", first + static_cast<int>(i));
      ASSERT_EQ(all[i], line) << "at " << i;
    }
  }
}

TEST_F(LogFileTest, AFileAlreadyPastTheSizeIsRotatedAtTheFirstWrite) {
  std::ofstream(path, std::ios::binary) << std::string(2000, 'x') << '\n';
  {
    LogFile log(path, 1000);
    ASSERT_TRUE(log.Start());
    log.AddLine("first of this run", true);
    log.Finish(5000);
  }
  EXPECT_EQ(fs::file_size(path + ".1"), 2001u);
  EXPECT_EQ(Texts(path), std::vector<std::string>{"first of this run"});
}

// A write larger than the size goes into an empty file as it is: moving
// the empty file aside would keep nothing and push out a full one.
TEST_F(LogFileTest, AWriteLargerThanTheSizeGoesIntoAnEmptyFileUnrotated) {
  const std::string longLine(200, 'x');  // past the size of 100 alone
  for (const bool leftEmpty : {false, true}) {
    SCOPED_TRACE(leftEmpty ? "an empty file left before" : "no file yet");
    for (const char* suffix : {"", ".1"}) fs::remove(path + suffix);
    if (leftEmpty) std::ofstream(path, std::ios::binary).close();
    {
      LogFile log(path, 100);
      ASSERT_TRUE(log.Start());
      log.AddLine(longLine.c_str(), true);
      log.Finish(5000);
    }
    EXPECT_FALSE(fs::exists(path + ".1"));
    EXPECT_EQ(Texts(path), std::vector<std::string>{longLine});
  }
}

TEST_F(LogFileTest, LinesLostWhileTheFileCannotBeOpenedAreCountedOnceItCan) {
  const std::string later = (folder / "later" / "pelmora.log").string();
  {
    LogFile log(later);
    ASSERT_TRUE(log.Start());
    const auto began = std::chrono::steady_clock::now();
    for (int n = 0; n < 3; ++n) {
      log.AddLine("lost", true);
      log.Finish(5000);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    fs::create_directory(folder / "later");
    log.AddLine("written", true);
    log.Finish(5000);
  }
  const std::vector<std::string> texts = Texts(later);
  ASSERT_EQ(texts.size(), 2u) << Read(later);
  EXPECT_EQ(texts[0].rfind("3 log lines lost: " + later + " could not be written: ", 0), 0u)
      << texts[0];
  EXPECT_EQ(texts[1], "written");
}

// The line that counts the lost ones takes room in the file like any
// other: the file is rotated when the next line would pass the size with
// it, not only with the lines that followed it.
TEST_F(LogFileTest, TheLineThatCountsTheLostLinesCountsTowardTheSize) {
  const std::string later = (folder / "later" / "pelmora.log").string();
  constexpr uint64_t kTwoLines = 2 * 30;  // "written N" stamped is 30 bytes
  {
    LogFile log(later, kTwoLines);
    ASSERT_TRUE(log.Start());
    log.AddLine("lost", true);
    log.Finish(5000);
    fs::create_directory(folder / "later");
    for (const char* line : {"written 1", "written 2"}) {
      log.AddLine(line, true);
      log.Finish(5000);
    }
  }
  const std::vector<std::string> rotated = Texts(later + ".1");
  ASSERT_EQ(rotated.size(), 2u) << Read(later);
  EXPECT_EQ(rotated[0].rfind("1 log lines lost: ", 0), 0u) << rotated[0];
  EXPECT_EQ(rotated[1], "written 1");
  EXPECT_EQ(Texts(later), std::vector<std::string>{"written 2"});
}

#ifndef _WIN32
// A FIFO nobody reads stands for a disk that does not move: its open waits
// for a reader. The thread that logs goes on at once, what the writer cannot
// hold is dropped, and the count follows the lines held once it moves.
TEST_F(LogFileTest, AThreadThatLogsNeverWaitsForAFileThatDoesNotMove) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  constexpr int kLines = 20000;  // some 1.2 MB stamped: more than is held
  std::string read;
  std::thread reader;
  {
    LogFile log(path);
    ASSERT_TRUE(log.Start());
    // The first line sends the writer into the open, where it stays.
    log.AddLine("line 00000 of a busy service", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    for (int n = 1; n < kLines; ++n) {
      char line[64];
      std::snprintf(line, sizeof line, "line %05d of a busy service", n);
      log.AddLine(line, n % 100 == 0);
    }
    log.Wake();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500))
        << "a thread that logs waited for the file";
    // Now the file moves: it is read to its end, which comes when the log
    // has written what it holds and closed the file.
    reader = std::thread([this, &read] {
      const int fd = open(path.c_str(), O_RDONLY);
      char buffer[65536];
      for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<size_t>(got));
      if (fd >= 0) close(fd);
    });
  }
  reader.join();
  std::istringstream in(read);
  unsigned long kept = 0, dropped = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned long count = 0;
    if (std::sscanf(line.c_str() + 20, "%lu log lines dropped: the log file was blocked",
                    &count) == 1)
      dropped += count;
    else if (line.find(" of a busy service") != std::string::npos)
      ++kept;
  }
  EXPECT_GT(dropped, 0u) << "more was logged than is held";
  EXPECT_GT(kept, 1000u) << "what is held is kept";
  EXPECT_EQ(kept + dropped, static_cast<unsigned long>(kLines)) << "every line written or counted";
}
#endif

// The writer rests after each write: a thread that wakes it for every
// few lines (the service thread, after each batch of a light load) has
// them written a write a rest, every one and in order; a Finish and the
// end take it out of its rest at once.
TEST(LineWriterRest, WakesDuringARestAreOneWriteAndFinishEndsTheRest) {
  constexpr uint32_t kLongRestMs = 10000;  // longer than any wait below
  std::mutex lock;
  std::vector<std::string> writes;
  std::string expected;
  const auto began = std::chrono::steady_clock::now();
  {
    LineWriter writer(
        [&](const std::string& lines) {
          std::lock_guard<std::mutex> hold(lock);
          writes.push_back(lines);
        },
        [](unsigned long) { return std::string("dropped"); }, 1 << 20, kLongRestMs);
    ASSERT_TRUE(writer.Start());
    for (int n = 0; n < 400; ++n) {
      const std::string line = "line " + std::to_string(n) + "\n";
      expected += line;
      writer.Add(line, true);
      if (n % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    std::lock_guard<std::mutex> hold(lock);
    std::string written;
    for (const std::string& lines : writes) written += lines;
    EXPECT_EQ(written, expected) << "every line written by the Finish, in order";
    // The first wake's lines, then the rest's, then perhaps a last piece.
    EXPECT_LE(writes.size(), 3u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500))
      << "a rest held up the Finish or the end";
}

// The service's window has no screen: its lines, the service thread's as
// they are flushed, and its alerts land in the log file, and each alert
// also goes to the event log.
TEST_F(LogFileTest, TheServiceWindowWritesLinesAndAlertsAndReportsTheAlerts) {
  std::vector<std::string> reported;
  {
    LogFile log(path);
    ASSERT_TRUE(log.Start());
    PipeServer pipe;  // not started: it only keeps the history
    ServiceLogWindow window(log, pipe, [&](const char* text) { reported.push_back(text); });
    LogMessage(10, window, "Starting DHCP thread");
    std::thread([&] {
      window.FlushLog();  // as the service thread does after each batch
      LogMessage(10, window, "Rcvd DHCP Discover from %s", "02:70:00:00:00:01");
      window.FlushLog();
    }).join();
    ShowAlert(window, "Can not allocate memory", kAlertCaption, kAlertError);
    window.AlertLater("Leases cannot be saved", kAlertCaption, kAlertWarning);
    LogMessage(11, window, "above the threshold");
    log.Finish(5000);
  }
  const std::vector<std::string> expected = {
      "Starting DHCP thread", "Rcvd DHCP Discover from 02:70:00:00:00:01",
      "Pelmora: Can not allocate memory", "Pelmora: Leases cannot be saved"};
  EXPECT_EQ(Texts(path), expected) << Read(path);
  EXPECT_EQ(reported, (std::vector<std::string>{"Can not allocate memory",
                                                "Leases cannot be saved"}));
}

}  // namespace
