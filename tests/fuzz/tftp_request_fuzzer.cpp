// Feeds datagrams of any length and content to the TFTP server's parsers:
// the first as a request to port 69 (its options, its name judged against
// a root), the ones after it, joined by kNextDatagram, as what the client
// sends during the transfer that the request began, over a file held in
// memory. What the server would send is checked as it goes, and any
// violation aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tftp/tftp_packet.h"
#include "tftp/tftp_path.h"
#include "tftp/tftp_source.h"
#include "tftp/tftp_transfer.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "tftp_request_fuzzer: %s\n", what);
  std::abort();
}

constexpr char kNextDatagram[] = "PELMORA:NEXT";
constexpr size_t kNextDatagramSize = sizeof kNextDatagram - 1;
constexpr int kMostDatagrams = 64;
// What a 1500-byte link lets one datagram carry.
constexpr uint32_t kLargestBlock = 1468;
constexpr char kRoot[] = "/srv/tftp";

class FileInMemory : public TftpSource {
 public:
  explicit FileInMemory(size_t size) : bytes_(size, '\0') {
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<char>(i * 31 + i / 7);
  }
  int ReadAt(uint64_t offset, uint8_t* buffer, int size) override {
    if (offset >= bytes_.size()) return 0;
    const size_t length = std::min(static_cast<size_t>(size), bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, length);
    return static_cast<int>(length);
  }
  bool State(OpenFileState* state) override {
    state->size = bytes_.size();
    state->removed = false;
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Checks each datagram the transfer sends: a DATA within the block size
// whose bytes, in octet mode, are the file's at that block's place; an
// OACK or an error that fits the 512 bytes every client takes.
class CheckingSink : public TftpSink {
 public:
  CheckingSink(const FileInMemory& file, const TftpTerms& terms) : file_(file), terms_(terms) {}

  void Send(const uint8_t* data, int length) override {
    Require(length >= 4, "a datagram shorter than its header");
    const uint16_t opcode = static_cast<uint16_t>(data[0] << 8 | data[1]);
    if (opcode != kTftpData) {
      Require(opcode == kTftpOptionAck || opcode == kTftpError, "an opcode the server never sends");
      Require(length <= 512 && data[length - 1] == 0, "an OACK or error too long or unended");
      return;
    }
    const int payload = length - 4;
    Require(payload <= static_cast<int>(terms_.blockSize), "a block longer than agreed");
    const uint32_t block = static_cast<uint32_t>(data[2] << 8 | data[3]);
    Require(block >= 1, "block 0 sent for a file this small");
    if (terms_.netascii) return;
    const size_t offset = static_cast<size_t>(block - 1) * terms_.blockSize;
    Require(offset <= file_.bytes().size(), "a block past the end of the file");
    const size_t expected = std::min<size_t>(terms_.blockSize, file_.bytes().size() - offset);
    Require(static_cast<size_t>(payload) == expected, "a block of the wrong length");
    Require(std::memcmp(data + 4, file_.bytes().data() + offset, expected) == 0,
            "a block whose bytes are not the file's");
  }

 private:
  const FileInMemory& file_;
  const TftpTerms& terms_;
};

void CheckName(const TftpRequest& request) {
  const ServedNameChoice choice = ChooseServedName(kRoot, request.name);
  if (choice.refused) {
    Require(!choice.reason.empty(), "a refusal without a reason");
    return;
  }
  Require(request.name.find("..") == std::string::npos, "\"..\" taken");
  Require(choice.relative.find(':') == std::string::npos, "a stream name taken");
  Require(choice.relative.empty() || choice.relative[0] != '/', "an absolute name left");
  Require(choice.relative.find('\\') == std::string::npos, "a backslash left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const void* mark = memmem(data, size, kNextDatagram, kNextDatagramSize);
  const uint8_t* stop = mark != nullptr ? static_cast<const uint8_t*>(mark) : end;
  TftpRequest request;
  const TftpRequestReading reading =
      ReadTftpRequest(data, static_cast<int>(stop - data), &request);
  if (reading.outcome == TftpRequestReading::kRefused) {
    uint8_t error[kTftpLargestDatagram];
    const int length = WriteTftpError(error, reading.code, reading.reason);
    Require(length <= 512 && !reading.reason.empty(), "a refusal too long or without a reason");
  }
  if (reading.outcome != TftpRequestReading::kRequest) return 0;
  CheckName(request);

  // A file of a size the name gives, so that inputs reach the short and
  // the empty last block alike.
  FileInMemory file(request.name.size() * 37 % 3000);
  const TftpTerms terms = NegotiateTftpTerms(request, file.bytes().size(), kLargestBlock);
  Require(terms.blockSize >= kTftpSmallestBlockSize && terms.blockSize <= kLargestBlock,
          "a block size outside its bounds");
  Require(terms.window >= 1 && terms.window <= kTftpLargestWindow, "a window outside its bounds");
  Require(terms.timeoutMs >= 1000 && terms.timeoutMs <= kTftpLargestTimeout * 1000,
          "a timeout outside its bounds");
  CheckingSink sink(file, terms);
  TftpTransfer transfer(file, sink, file.bytes().size(), terms);
  uint32_t now = 0;
  transfer.Begin(now);
  for (int handled = 0; mark != nullptr && handled < kMostDatagrams; ++handled) {
    data = stop + kNextDatagramSize;
    mark = memmem(data, static_cast<size_t>(end - data), kNextDatagram, kNextDatagramSize);
    stop = mark != nullptr ? static_cast<const uint8_t*>(mark) : end;
    transfer.Receive(data, static_cast<int>(stop - data), now);
    now += 400;
    transfer.Tick(now);
    if (transfer.state() == TftpTransfer::State::kDone)
      Require(transfer.bytesDone() >= file.bytes().size() || terms.netascii,
              "done before every byte was acknowledged");
  }
  return 0;
}
