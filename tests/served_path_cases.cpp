/*
 * Makes a folder to serve with secret files outside it, and builds the tables of names to ask for,
 * each with the bytes or the error it must get. MakeServedFolder comes first, with the same base
 * as the tables: it empties base, and LinkTrickCases then puts its links and special files into
 * the root made there. NameTrickCases touches no file and only composes names from base. Base
 * should be an absolute path, because it becomes part of absolute names and of link targets.
 */
#include "tests/served_path_cases.h"

#include <fstream>

#include "tftp/tftp_packet.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace fs = std::filesystem;

// A const at namespace scope is private to its file by default. The extern declaration in the
// included header is what lets other files link to it.
const char kServedSecret[] = "the secret beside the root";

namespace {

// Refusals share this one code and differ in the reason text. A name that is allowed but leads to
// nothing gets kTftpFileNotFound instead.
const uint16_t kRefused = kTftpAccessViolation;

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode keeps the bytes the same on every platform.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

void MakeServedFolder(const fs::path& base) {
  // Deletes everything in base, so it must be a folder of the test's own. Links from an earlier
  // run are removed themselves, not followed.
  fs::remove_all(base);
  fs::create_directories(base / "root" / "sub");
  Write(base / "secret.txt", kServedSecret);
  Write(base / "root" / "boot.0", "boot");
  Write(base / "root" / "sub" / "inner.bin", "inner");
}

std::vector<ServedPathCase> NameTrickCases(const fs::path& base) {
  const std::string slashRoot = (base / "root").generic_string();
  // The root as a Windows client may write it, with a backslash wherever generic_string gives a
  // slash.
  std::string backslashRoot = slashRoot;
  for (char& c : backslashRoot)
    if (c == '/') c = '\\';
  // The name is judged as text before any file is looked for, so "..", a colon or a device name is
  // refused whether or not the file exists. The root must match as a whole folder: root +
  // "x/boot.0" begins with the same text but is outside. Device names match in any case, with an
  // extension or trailing spaces, while COM10 and "console" are ordinary names that are simply
  // missing.
  return {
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
      {fs::path(base / "secret.txt").generic_string(), "", kRefused,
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
  };
}

#if defined(__linux__)
std::vector<ServedPathCase> LinkTrickCases(const fs::path& base) {
  // A relative target is read from the folder that holds the link, so this one leads to
  // base/secret.txt.
  fs::create_symlink("../secret.txt", base / "root" / "out");
  fs::create_symlink(base / "secret.txt", base / "root" / "absolute");
  fs::create_symlink("..", base / "root" / "up");
  // The kernel itself resolves /proc/self/root to the root folder of the process, so the link ends
  // at /etc/hostname, far outside the served folder.
  fs::create_symlink("/proc/self/root/etc/hostname", base / "root" / "magic");
  fs::create_symlink("sub/inner.bin", base / "root" / "inside");
  // Leads back to the sub folder that holds it, so sub/again/inner.bin is sub/inner.bin.
  fs::create_symlink("../sub", base / "root" / "sub" / "again");
  fs::create_directory_symlink(base, base / "root" / "sub" / "base");
  fs::create_symlink(base / "root" / "sub" / "inner.bin", base / "root" / "absolute-inside");
  // Leaves the root and comes back into it. Only the place where it ends counts, so it is served.
  fs::create_symlink("../root/sub/inner.bin", base / "root" / "round");
  fs::create_directory_symlink(base / "root" / "sub", base / "root" / "sub-absolute");
  // A sibling whose name begins with the root's.
  fs::create_directory(base / "root-private");
  // The path base/root-private begins with the text of base/root, so a check by bare prefix would
  // take this key for a file inside.
  Write(base / "root-private" / "key", kServedSecret);
  fs::create_symlink(base / "root-private" / "key", base / "root" / "sibling");
  fs::create_symlink("../root-private/key", base / "root" / "sibling-relative");
  // Opening a FIFO to read normally blocks until something opens it to write, and nothing here
  // does.
  if (mkfifo((base / "root" / "fifo").c_str(), 0600) != 0) return {};  // the table is then empty, and fails
  std::vector<ServedPathCase> cases = {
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
  if (mknod((base / "root" / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({"device", "", kRefused, "not a regular file"});
  // The device row is there only when the node could be made, so the number of rows depends on the
  // rights of the user who runs the test.
  return cases;
}
#endif
