/*
 * Turns file bytes into netascii in chunks of about 4096, resuming from the caller's mark. The
 * mark alone carries state between calls: a file offset, plus the second byte of a pair that a
 * full block cut in two.
 */
#include "tftp/netascii.h"

namespace {

constexpr int kChunk = 4096;

}  // namespace

int ConvertToNetascii(TftpSource& source, uint64_t end, NetasciiMark* mark, uint8_t* out,
                      int size) {
  int written = 0;
  if (mark->pending >= 0 && written < size) {
    out[written++] = static_cast<uint8_t>(mark->pending);
    mark->pending = -1;
  }
  uint8_t chunk[kChunk + 1];
  while (written < size && mark->offset < end) {
    // One byte more than converted, to see whether a CR ends a line.
    const uint64_t left = end - mark->offset;
    const int want = static_cast<int>(left < kChunk + 1 ? left : kChunk + 1);
    if (source.ReadAt(mark->offset, chunk, want) != want) return -1;
    // Unless the chunk reaches end, its last byte is only looked at here; the next read converts
    // it.
    const int last = want == static_cast<int>(left) ? want : want - 1;
    int at = 0;
    for (; at < last && written < size; ++at) {
      const uint8_t byte = chunk[at];
      uint8_t second;
      if (byte == '\n') {
        out[written++] = '\r';
        second = '\n';
      } else if (byte == '\r') {
        out[written++] = '\r';
        // A CR as the very last byte has no successor, so it goes out as CR NUL.
        const bool lineEnd = at + 1 < want && chunk[at + 1] == '\n';
        second = lineEnd ? '\n' : '\0';
        if (lineEnd) ++at;
      } else {
        out[written++] = byte;
        continue;
      }
      if (written < size)
        out[written++] = second;
      else
        mark->pending = second;
    }
    mark->offset += static_cast<uint64_t>(at);
  }
  return written;
}
