#include "tftp/tftp_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "tftp/tftp_packet.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

namespace fs = std::filesystem;

const char kSecret[] = "the secret beside the root";

// A served folder with a secret file beside it, in a fresh folder:
//   base/secret.txt, base/root/boot.0, base/root/sub/inner.bin
class TftpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("pelmora-tftp-" + std::to_string(CurrentThreadId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "sub");
    Write(base_ / "secret.txt", kSecret);
    Write(base_ / "root" / "boot.0", "boot");
    Write(base_ / "root" / "sub" / "inner.bin", "inner");
    root_ = (base_ / "root").string();
  }
  void TearDown() override { fs::remove_all(base_); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // What a request for name gets: the file's bytes, or its error code and
  // reason.
  struct Outcome {
    std::string bytes;
    uint16_t code = 0;
    std::string reason;
  };
  Outcome Fetch(const std::string& name) const {
    Outcome outcome;
    const TftpOpenedFile opened = OpenTftpFile(root_, name);
    if (opened.file == kInvalidFile) {
      outcome.code = opened.code;
      outcome.reason = opened.reason;
      return outcome;
    }
    outcome.bytes.resize(static_cast<size_t>(opened.size));
    const int read = FileReadAt(opened.file, 0, &outcome.bytes[0], static_cast<int>(opened.size));
    FileClose(opened.file);
    outcome.bytes.resize(read < 0 ? 0 : static_cast<size_t>(read));
    return outcome;
  }

  struct Case {
    std::string name;
    std::string bytes;  // what is served; empty when refused
    uint16_t code;
    std::string reason;
  };
  void Check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      const Outcome outcome = Fetch(c.name);
      EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.reason;
      EXPECT_EQ(outcome.reason, c.reason) << c.name;
      EXPECT_EQ(outcome.bytes, c.bytes) << c.name;
      EXPECT_EQ(outcome.bytes.find(kSecret), std::string::npos) << c.name;
    }
  }

  fs::path base_;
  std::string root_;
};

const uint16_t kRefused = kTftpAccessViolation;

// The tricks that the text of a name plays, on every platform.
TEST_F(TftpFolder, NamesAreServedOnlyBelowTheRoot) {
  const std::string slashRoot = fs::path(root_).generic_string();
  std::string backslashRoot = slashRoot;
  for (char& c : backslashRoot)
    if (c == '/') c = '\\';
  Check({
      {"boot.0", "boot", 0, ""},
      {"sub/inner.bin", "inner", 0, ""},
      {"sub\\inner.bin", "inner", 0, ""},  // '\' is read as '/'
      {"sub//./inner.bin", "inner", 0, ""},
      {slashRoot + "/boot.0", "boot", 0, ""},  // the whole BootFile path
      {backslashRoot + "\\sub\\inner.bin", "inner", 0, ""},
      {slashRoot + "//boot.0", "boot", 0, ""},
      {"missing.bin", "", kTftpFileNotFound, "no such file"},
      {"sub/missing/x", "", kTftpFileNotFound, "no such file"},
      {"boot.0/x", "", kTftpFileNotFound, "no such file"},
      {"", "", kRefused, "an empty name"},
      {std::string(256, 'a'), "", kRefused, "a name of more than 255 bytes"},
      {"../secret.txt", "", kRefused, "\"..\" in the name"},
      {"..\\secret.txt", "", kRefused, "\"..\" in the name"},
      {"sub/../../secret.txt", "", kRefused, "\"..\" in the name"},
      {"/../secret.txt", "", kRefused, "\"..\" in the name"},
      {"..", "", kRefused, "\"..\" in the name"},
      {slashRoot + "/../secret.txt", "", kRefused, "\"..\" in the name"},
      {fs::path(base_ / "secret.txt").generic_string(), "", kRefused,
       "an absolute name outside the root"},
      {slashRoot + "x/boot.0", "", kRefused, "an absolute name outside the root"},
      {"C:/secret.txt", "", kRefused, "an absolute name outside the root"},
      {"c:secret.txt", "", kRefused, "an absolute name outside the root"},
      {"sub", "", kRefused, "not a regular file"},  // a folder
      {"/boot.0", "", kRefused, "an absolute name outside the root"},
      {"/", "", kRefused, "an absolute name outside the root"},
      {slashRoot + "/", "", kRefused, "not a regular file"},  // the root itself
      {"boot.0:stream", "", kRefused, "a stream name (\":\")"},
      {"boot.0::$DATA", "", kRefused, "a stream name (\":\")"},
      {"CON", "", kRefused, "a Windows device name"},
      {"nul", "", kRefused, "a Windows device name"},
      {"NUL.txt", "", kRefused, "a Windows device name"},
      {"sub/Aux.bin", "", kRefused, "a Windows device name"},
      {"COM1", "", kRefused, "a Windows device name"},
      {"lpt9.cfg", "", kRefused, "a Windows device name"},
      {"PRN ", "", kRefused, "a Windows device name"},
      {"CONOUT$", "", kRefused, "a Windows device name"},
      // The superscripts 1 to 3 in UTF-8 and as the single byte of
      // Windows-1252.
      {"COM\xC2\xB9", "", kRefused, "a Windows device name"},
      {"lpt\xC2\xB2.txt", "", kRefused, "a Windows device name"},
      {"sub/Com\xC2\xB3", "", kRefused, "a Windows device name"},
      {"com\xB9.bin", "", kRefused, "a Windows device name"},
      {"LPT\xB2", "", kRefused, "a Windows device name"},
      {"lPt\xB3 .cfg", "", kRefused, "a Windows device name"},
      {"console", "", kTftpFileNotFound, "no such file"},  // not a device's name
      {"COM10", "", kTftpFileNotFound, "no such file"},
      {"COM\xC2\xB9\xC2\xB9", "", kTftpFileNotFound, "no such file"},
      {"LPT\xC2", "", kTftpFileNotFound, "no such file"},
      {"COM\xB4", "", kTftpFileNotFound, "no such file"},  // an acute accent
      {"COM\xE2\x81\xB4", "", kTftpFileNotFound, "no such file"},  // superscript 4
  });
}

// A name of the longest length is judged by what it names, not refused.
TEST_F(TftpFolder, ANameOf255BytesIsNotRefusedForItsLength) {
  const std::string name(kTftpLongestName, 'a');
  const TftpNameChoice choice = ChooseTftpName(root_, name);
  EXPECT_FALSE(choice.refused) << choice.reason;
  EXPECT_EQ(choice.relative, name);
}

// An absolute name is compared with the root as the platform compares file
// names: on Windows without regard to case.
TEST_F(TftpFolder, AnAbsoluteNameMatchesTheRootAsTheSystemDoes) {
  std::string upper = fs::path(root_).generic_string() + "/boot.0";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Outcome outcome = Fetch(upper);
  if (kFileNamesIgnoreCase) {
    EXPECT_EQ(outcome.bytes, "boot");
  } else {
    EXPECT_EQ(outcome.code, kRefused);
    EXPECT_EQ(outcome.reason, "an absolute name outside the root");
  }
}

TEST_F(TftpFolder, AMissingRootServesNothing) {
  root_ = (base_ / "gone").string();
  Check({{"boot.0", "", kTftpFileNotFound, "no such file"}});
}

#if defined(__linux__)
// The tricks that only the opened file tells: links that lead out, and
// files that are not regular.
TEST_F(TftpFolder, LinksThatLeadOutAndFilesThatAreNotRegularAreRefused) {
  fs::create_symlink("../secret.txt", base_ / "root" / "out");
  fs::create_symlink(base_ / "secret.txt", base_ / "root" / "absolute");
  fs::create_symlink("..", base_ / "root" / "up");
  fs::create_symlink("/proc/self/root/etc/hostname", base_ / "root" / "magic");
  fs::create_symlink("sub/inner.bin", base_ / "root" / "inside");
  fs::create_symlink("../sub", base_ / "root" / "sub" / "again");
  fs::create_directory_symlink(base_, base_ / "root" / "sub" / "base");
  fs::create_symlink(base_ / "root" / "sub" / "inner.bin", base_ / "root" / "absolute-inside");
  fs::create_symlink("../root/sub/inner.bin", base_ / "root" / "round");
  fs::create_directory_symlink(base_ / "root" / "sub", base_ / "root" / "sub-absolute");
  // A sibling whose name begins with the root's.
  fs::create_directory(base_ / "root-private");
  Write(base_ / "root-private" / "key", kSecret);
  fs::create_symlink(base_ / "root-private" / "key", base_ / "root" / "sibling");
  fs::create_symlink("../root-private/key", base_ / "root" / "sibling-relative");
  ASSERT_EQ(mkfifo((base_ / "root" / "fifo").c_str(), 0600), 0);
  std::vector<Case> cases = {
      {"out", "", kRefused, "a link that leads out of the root"},
      {"absolute", "", kRefused, "a link that leads out of the root"},
      {"up/secret.txt", "", kRefused, "a link that leads out of the root"},
      {"magic", "", kRefused, "a link that leads out of the root"},
      {"sibling", "", kRefused, "a link that leads out of the root"},
      {"sibling-relative", "", kRefused, "a link that leads out of the root"},
      {"sub/base/secret.txt", "", kRefused, "a link that leads out of the root"},
      {"inside", "inner", 0, ""},  // a link that stays inside is followed
      {"sub/again/inner.bin", "inner", 0, ""},
      {"absolute-inside", "inner", 0, ""},  // a link is judged by where it leads
      {"round", "inner", 0, ""},
      {"sub-absolute/inner.bin", "inner", 0, ""},
      {"fifo", "", kRefused, "not a regular file"},  // and the open does not wait
  };
  // A device node needs the right to make one.
  if (mknod((base_ / "root" / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({"device", "", kRefused, "not a regular file"});
  Check(cases);
}
#endif

}  // namespace
