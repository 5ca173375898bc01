// Which file a TFTP request's name may reach (base/served_path.h), with
// the error code each refusal is sent with.
#pragma once

#include <cstdint>
#include <string>

#include "base/served_path.h"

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
