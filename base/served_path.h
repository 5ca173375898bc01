// Which file a client's name may reach, for the servers that send files
// from a folder (TFTP, HTTP): only a regular file inside the served folder.
// The name's text is judged first (a relative name is taken under the
// root, an absolute one only when it lies inside it, '\' read as '/');
// then the file is opened so that the system, not the text, tells whether
// a link leads out (platform/file_access.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_access.h"

// The longest name served.
constexpr size_t kLongestServedName = 255;

// The part of name below root, or why the name is refused. Refused: an
// empty name, a name of more than 255 bytes, a zero byte, ".." anywhere,
// an absolute name outside root, a Windows device name (CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9, COM and LPT with a superscript 1 to 3
// in UTF-8 or Windows-1252, CONIN$, CONOUT$; with or without an extension)
// as any part, and a ':' below the root (a Windows stream name).
struct ServedNameChoice {
  bool refused = false;
  std::string reason;
  std::string relative;  // names joined by '/', without a leading one
};
ServedNameChoice ChooseServedName(const std::string& root, const std::string& name);

// A file opened for a client, or what was found in its place and why it
// is refused.
struct ServedFile {
  FileHandle file = kInvalidFile;
  uint64_t size = 0;
  BeneathOpen found = BeneathOpen::kOpened;  // kFailed also for a name refused by its text
  bool refusedByName = false;
  std::string reason;  // when file is kInvalidFile
};
// Judges the name, then opens it below root: refused by the name's text,
// nothing there, a link or junction that leads out of root, a folder,
// FIFO, device or socket, a file the system will not let be read.
ServedFile OpenServedFile(const std::string& root, const std::string& name);
