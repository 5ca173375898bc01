// Which file a TFTP request's name may reach: only a regular file inside
// the served folder. The name's text is judged first (a relative name is
// taken under the root, an absolute one only when it lies inside it, '\'
// read as '/'); then the file is opened so that the system, not the text,
// tells whether a link leads out (platform/file_access.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_access.h"

// The longest name served.
constexpr size_t kTftpLongestName = 255;

// The part of name below root, or why the name is refused (error 2, and
// the reason for the error packet and the log). Refused: an empty name, a
// name of more than 255 bytes, ".." anywhere, an absolute name outside
// root, a Windows device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
// LPT9, COM and LPT with a superscript 1 to 3 in UTF-8 or Windows-1252,
// CONIN$, CONOUT$; with or without an extension) as any part, and a
// ':' below the root (a Windows stream name).
struct TftpNameChoice {
  bool refused = false;
  std::string reason;
  std::string relative;  // names joined by '/', without a leading one
};
TftpNameChoice ChooseTftpName(const std::string& root, const std::string& name);

// A file opened for a request, or why not, with the error code to send.
struct TftpOpenedFile {
  FileHandle file = kInvalidFile;
  uint64_t size = 0;
  uint16_t code = 0;    // when file is kInvalidFile
  std::string reason;
};
// Judges the name, then opens it below root. Refused with error 1 when
// nothing is there, else error 2: by the name's text, a link or junction
// that leads out of root, a folder, FIFO, device or socket, a file the
// system will not let be read.
TftpOpenedFile OpenTftpFile(const std::string& root, const std::string& name);
