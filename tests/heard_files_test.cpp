// File stamps on Linux: which files are heard through inotify, and that a
// heard stamp moves with every change, also one that keeps the file's size
// and time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace {

// Each test gets a fresh folder under /tmp, puts small ini files in it and compares the FileStamp
// values that StampOfFile returns. Write pins a file's times, so a stamp has to differ for some
// reason other than size or time. One test runs a chain of changes on a single path, each step
// starting from what the step before left. The other reaches one real file by three indirect paths
// and expects it to exist but not be heard.
class HeardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char folder[] = "/tmp/pelmora-heard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  std::string Path(const char* name) const { return folder_ + "/" + name; }

  // Writes text and gives the file a time of its own: the same text length
  // and time leave size and time as they were.
  static void Write(const std::string& path, const std::string& text, time_t time = 1000000) {
    { std::ofstream(path, std::ios::trunc) << text; }
    // Access time, then modification time. They are set after the stream has closed, since a later
    // flush would put the current time back.
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  std::string folder_;
};

TEST_F(HeardFilesTest, AHeardStampMovesWithEveryChange) {
  const std::string path = Path("pelmora.ini");
  Write(path, "[DHCP]\nPoolSize=10\n");
  FileStamp last = StampOfFile(path.c_str());
  ASSERT_TRUE(last.heard) << "a file in a plain local folder is heard";
  EXPECT_TRUE(StampOfFile(path.c_str()) == last) << "nothing changed";

  const std::string other = folder_ + "/elsewhere";
  mkdir(other.c_str(), 0755);
  // The order matters. Every text is 19 bytes long and every file gets time 1000000, so size and
  // time match whenever the file exists.
  const struct {
    const char* what;
    std::function<void()> change;
    bool exists;
  } steps[] = {
      {"same size and time", [&] { Write(path, "[DHCP]\nPoolSize=20\n"); }, true},
      {"replaced by a rename", [&] {
         Write(Path("new.ini"), "[DHCP]\nPoolSize=30\n");
         rename(Path("new.ini").c_str(), path.c_str());
       }, true},
      {"written through a hard link in another folder", [&] {
         // Both names now share one inode, so the write below changes path's content without
         // touching its name.
         link(path.c_str(), (other + "/link.ini").c_str());
         Write(other + "/link.ini", "[DHCP]\nPoolSize=40\n");
       }, true},
      {"removed", [&] { unlink(path.c_str()); }, false},
      {"written anew", [&] { Write(path, "[DHCP]\nPoolSize=50\n"); }, true},
      {"its folder replaced", [&] {
         // The old folder moves away with its files, so path next names a new file in a new
         // folder.
         std::system(("mv " + folder_ + " " + folder_ + ".old && mkdir " + folder_).c_str());
         Write(path, "[DHCP]\nPoolSize=60\n");
       }, true},
      {"removed from the new folder", [&] { unlink(path.c_str()); }, false},
      {"written anew there", [&] { Write(path, "[DHCP]\nPoolSize=70\n"); }, true},
  };
  for (const auto& step : steps) {
    step.change();
    const FileStamp stamp = StampOfFile(path.c_str());
    EXPECT_FALSE(stamp == last) << step.what;
    EXPECT_EQ(stamp.exists, step.exists) << step.what;
    // Looking must not move the stamp by itself.
    EXPECT_TRUE(StampOfFile(path.c_str()) == stamp) << step.what << ", then nothing";
    // The next step is measured against this one, not against the first stamp.
    last = stamp;
  }
  // TearDown removes only folder_, not the folder moved aside.
  std::system(("rm -rf " + folder_ + ".old").c_str());
}

TEST_F(HeardFilesTest, AFileBehindALinkOrAtARelativePathIsStatedAsBefore) {
  Write(Path("real.ini"), "[DHCP]\n");
  symlink(Path("real.ini").c_str(), Path("link.ini").c_str());
  symlink(folder_.c_str(), (folder_ + ".link").c_str());
  // With a null buffer getcwd allocates the result, which is freed below.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  const std::string paths[] = {Path("link.ini"), folder_ + ".link/real.ini", "real.ini"};
  for (const std::string& path : paths) {
    const FileStamp stamp = StampOfFile(path.c_str());
    EXPECT_FALSE(stamp.heard) << path;
    EXPECT_TRUE(stamp.exists) << path;
  }
  // Leave the folder before TearDown deletes it, or later tests would run in a removed directory.
  EXPECT_EQ(chdir(cwd), 0);
  std::free(cwd);
  // This link lies beside folder_, out of TearDown's reach.
  unlink((folder_ + ".link").c_str());
}

}  // namespace
