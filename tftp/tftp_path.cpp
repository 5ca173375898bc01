/*
 * Opens the requested file beneath the root and turns a failed opening into the TFTP error code
 * its refusal is sent with.
 */
#include "tftp/tftp_path.h"

#include "tftp/tftp_packet.h"

TftpOpenedFile OpenTftpFile(const std::string& root, const std::string& name) {
  const ServedFile served = OpenServedFile(root, name);
  TftpOpenedFile opened;
  opened.file = served.file;
  opened.size = served.size;
  opened.reason = served.reason;
  if (served.file == kInvalidFile)
    opened.code = served.found == BeneathOpen::kMissing ? kTftpFileNotFound : kTftpAccessViolation;
  return opened;
}
