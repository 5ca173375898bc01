// The netascii form of a file (RFC 1350): a line end goes out as CR LF
// whether the file ends its lines with LF or with CR LF, and a CR that
// ends no line as CR NUL. Blocks are made one after another, each from
// the mark the one before left, so that a block can be made again from
// its mark when it must be sent again.
#pragma once

#include <cstdint>

#include "tftp/tftp_source.h"

struct NetasciiMark {
  uint64_t offset = 0;  // the next byte of the file to convert
  int pending = -1;     // the second byte of a pair that did not fit, or -1
};

// Converts the file's bytes from mark, up to end (the file's size when the
// transfer began), into out, at most size bytes; the mark moves past them.
// Returns the bytes written (fewer than size only at the end), or -1 when
// a read fails or comes short of end (the file shrank).
int ConvertToNetascii(TftpSource& source, uint64_t end, NetasciiMark* mark, uint8_t* out,
                      int size);
