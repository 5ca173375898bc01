// Reads any bytes as a stream of pipe messages, as the service reads a
// window and as a window reads the service: the input's first byte picks
// the side and the size of the chunks the rest comes in. Reading never
// crashes, takes more than it is given or holds more than the type's
// bound; the chunks never change what is read; once broken a reader stays
// broken; and every message read, written again, reads back the same.
// Any violation aborts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operator_pipe/pipe_framing.h"

namespace {

// Each input goes through the same bytes twice, once offered whole and once in small chunks, each
// time with a new PipeReader, and the two outcomes must agree. Each message that came out is then
// held against its bounds, encoded, and read a third time to compare it with itself. Require ends
// the process at the first condition that fails, so later steps may rely on what earlier ones
// established. No state is kept between inputs.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "pipe_reader_fuzzer: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<PipeMessage> messages;
  bool bad = false;
  std::string reason;
};

// Offers the reader at most chunk bytes at a time; size 5 with chunk 2 gives pieces of 2, 2 and 1.
// A stream that ends in the middle of a message is not bad: the outcome just lacks that message.
// chunk must be at least 1, or the outer loop would not advance.
Outcome ReadInChunks(PipeSide from, const uint8_t* bytes, size_t size, size_t chunk) {
  PipeReader reader(from);
  Outcome outcome;
  for (size_t at = 0; at < size && !outcome.bad; at += chunk) {
    const uint8_t* data = bytes + at;
    size_t left = std::min(chunk, size - at);
    // One chunk may hold several messages, so Take is called until the chunk is used up.
    while (left > 0) {
      const uint8_t* before = data;
      const size_t leftBefore = left;
      PipeMessage message;
      const PipeRead read = reader.Take(&data, &left, &message);
      // The pointer is compared first, so the cast never sees a negative difference. Had left
      // grown, the subtraction would wrap and the equality fail.
      Require(data >= before && static_cast<size_t>(data - before) == leftBefore - left,
              "the bytes taken match the pointer's move");
      if (read == PipeRead::kBad) {
        Require(!reader.BadReason().empty(), "a broken stream has a reason");
        outcome.bad = true;
        outcome.reason = reader.BadReason();
        const uint8_t more = 0;
        const uint8_t* again = &more;
        size_t one = 1;
        Require(reader.Take(&again, &one, &message) == PipeRead::kBad && one == 1,
                "a broken reader stays broken and takes nothing");
        break;
      }
      // Bytes left behind here would be offered again by the inner loop, which might then never
      // end.
      if (read == PipeRead::kMore) Require(left == 0, "kMore only once every byte is taken");
      if (read == PipeRead::kMessage) outcome.messages.push_back(message);
    }
  }
  return outcome;
}

bool SameMessage(const PipeMessage& a, const PipeMessage& b) {
  // Equal row counts are settled here because the loop below indexes b.rows by a's size.
  if (a.type != b.type || a.number != b.number || a.text != b.text ||
      a.rows.size() != b.rows.size())
    return false;
  for (size_t i = 0; i < a.rows.size(); ++i)
    for (int cell = 0; cell < 4; ++cell)
      if (std::strcmp(a.rows[i].cells[cell], b.rows[i].cells[cell]) != 0) return false;
  return true;
}

std::string Encode(const PipeMessage& message) {
  switch (message.type) {
    case PipeType::kHello: return EncodeHello(message.number);
    case PipeType::kBye: return EncodeBye(message.text);
    case PipeType::kLogLine: return EncodeLogLine(message.text.c_str());
    case PipeType::kAlert: return EncodeAlert(message.number, message.text.c_str());
    case PipeType::kLeasesChanged: return EncodeLeasesChanged();
    case PipeType::kLeaseList: return EncodeLeaseList(message.rows);
    case PipeType::kLeaseListAsk: return EncodeLeaseListAsk();
  }
  // Reached only for a type value outside the cases above. The return after it is there because
  // Require is not declared as never returning.
  Require(false, "a message of a type the reader knows");
  return {};
}

void CheckBounds(PipeSide from, const PipeMessage& message) {
  size_t bound = 0;
  // Only whether the side may send this type matters; the bound itself is not used afterwards.
  Require(PipeBodyBound(from, static_cast<uint16_t>(message.type), &bound),
          "a message of a type its side sends");
  Require(message.text.size() <= kPipeMostText, "a text within its bound");
  Require(message.text.find('\0') == std::string::npos, "a text without a NUL");
  Require(message.rows.size() <= kPipeMostLeaseRows, "a list within its bound");
  for (const PipeLeaseRow& row : message.rows)
    for (const char* cell : row.cells)
      Require(strnlen(cell, kPipeCellBytes) < kPipeCellBytes, "a cell that ends in its room");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const PipeSide from = (data[0] & 1) ? PipeSide::kWindow : PipeSide::kService;
  // The low bit chose the side; the other seven give a chunk of 1 to 128 bytes. A first byte of
  // 0x07 means kWindow and chunks of 4.
  const size_t chunk = 1 + (data[0] >> 1);
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  // A chunk one longer than the stream offers it all at once, and is still not zero when the
  // stream is empty.
  const Outcome whole = ReadInChunks(from, stream, length, length + 1);
  const Outcome chunked = ReadInChunks(from, stream, length, chunk);
  Require(whole.bad == chunked.bad && whole.reason == chunked.reason,
          "the chunks do not change how a stream breaks");
  Require(whole.messages.size() == chunked.messages.size(),
          "the chunks do not change how many messages are read");
  for (size_t i = 0; i < whole.messages.size(); ++i) {
    const PipeMessage& message = whole.messages[i];
    Require(SameMessage(message, chunked.messages[i]), "the chunks do not change a message");
    // Runs before Encode, which passes some texts as C strings: a NUL inside would cut them short.
    CheckBounds(from, message);
    const std::string again = Encode(message);
    const Outcome reread = ReadInChunks(from, reinterpret_cast<const uint8_t*>(again.data()),
                                        again.size(), again.size() + 1);
    Require(!reread.bad && reread.messages.size() == 1 &&
                SameMessage(reread.messages[0], message),
            "a message written again reads back the same");
  }
  return 0;
}
