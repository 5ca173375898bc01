#include "tftp/tftp_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "tests/served_path_cases.h"
#include "tftp/tftp_packet.h"

namespace {

namespace fs = std::filesystem;

// A served folder with a secret file beside it, in a fresh folder:
//   base/secret.txt, base/root/boot.0, base/root/sub/inner.bin
class TftpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("pelmora-tftp-" + std::to_string(CurrentThreadId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MakeServedFolder(base_);
    root_ = (base_ / "root").string();
  }
  void TearDown() override { fs::remove_all(base_); }

  // What a request for name gets: the file's bytes, or its error code and
  // reason.
  struct Outcome {
    std::string bytes;
    // 0 stands for a served file; a refusal brings its TFTP error code.
    uint16_t code = 0;
    std::string reason;
  };
  Outcome Fetch(const std::string& name) const {
    Outcome outcome;
    const TftpOpenedFile opened = OpenTftpFile(root_, name);
    // A refusal returns here, before the read and the close, which need an open file.
    if (opened.file == kInvalidFile) {
      outcome.code = opened.code;
      outcome.reason = opened.reason;
      return outcome;
    }
    outcome.bytes.resize(static_cast<size_t>(opened.size));
    const int read = FileReadAt(opened.file, 0, &outcome.bytes[0], static_cast<int>(opened.size));
    FileClose(opened.file);
    // Cut to what was really read: a failed read gives no bytes and a short one fewer, so either
    // fails a case that expects the whole content.
    outcome.bytes.resize(read < 0 ? 0 : static_cast<size_t>(read));
    return outcome;
  }

  void Check(const std::vector<ServedPathCase>& cases) const {
    for (const ServedPathCase& c : cases) {
      const Outcome outcome = Fetch(c.name);
      EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.reason;
      EXPECT_EQ(outcome.reason, c.reason) << c.name;
      EXPECT_EQ(outcome.bytes, c.bytes) << c.name;
      EXPECT_EQ(outcome.bytes.find(kServedSecret), std::string::npos) << c.name;
    }
  }

  fs::path base_;
  std::string root_;
};

const uint16_t kRefused = kTftpAccessViolation;

// The tricks that the text of a name plays, on every platform.
TEST_F(TftpFolder, NamesAreServedOnlyBelowTheRoot) {
  Check(NameTrickCases(base_));
}

// A name of the longest length is judged by what it names, not refused.
TEST_F(TftpFolder, ANameOf255BytesIsNotRefusedForItsLength) {
  const std::string name(kLongestServedName, 'a');
  const ServedNameChoice choice = ChooseServedName(root_, name);
  EXPECT_FALSE(choice.refused) << choice.reason;
  EXPECT_EQ(choice.relative, name);
}

// An absolute name is compared with the root as the platform compares file
// names: on Windows without regard to case.
TEST_F(TftpFolder, AnAbsoluteNameMatchesTheRootAsTheSystemDoes) {
  std::string upper = fs::path(root_).generic_string() + "/boot.0";
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char first.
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
  Check(LinkTrickCases(base_));
}
#endif

}  // namespace
