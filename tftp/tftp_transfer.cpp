/*
 * Settles a transfer's terms from the request's options, then runs the transfer as its caller
 * drives it. Begin comes first and sends the option acknowledgement or the first window; after
 * that Receive moves on with acknowledgements and Tick with time passed. Both lead back to
 * SendWindow, which builds its blocks afresh from the source, so a resend needs no stored copies,
 * just the marks where blocks begin. Once done or failed, the state stays so.
 */
#include "tftp/tftp_transfer.h"

#include "base/text.h"

TftpTerms NegotiateTftpTerms(const TftpRequest& request, uint64_t fileSize,
                             uint32_t largestBlock) {
  TftpTerms terms;
  terms.netascii = request.netascii;
  if (request.blockSize.asked) {
    const uint64_t asked = request.blockSize.value;
    terms.blockSize = static_cast<uint32_t>(asked < largestBlock ? asked : largestBlock);
    terms.answered.push_back({"blksize", terms.blockSize});
  }
  if (request.timeout.asked) {
    terms.timeoutMs = static_cast<uint32_t>(request.timeout.value) * 1000;
    terms.answered.push_back({"timeout", request.timeout.value});
  }
  if (request.transferSize.asked && !request.netascii)
    terms.answered.push_back({"tsize", fileSize});
  if (request.windowSize.asked) {
    // Uses the block size settled above, so that option has to be handled first: at 8192 bytes a
    // block 12 fit, and a request for 16 is answered with 12.
    const uint32_t fitting = kTftpMostWindowBytes / terms.blockSize;
    const uint32_t asked = static_cast<uint32_t>(request.windowSize.value);
    terms.window = asked < fitting ? asked : fitting;
    terms.answered.push_back({"windowsize", terms.window});
  }
  return terms;
}

TftpTransfer::TftpTransfer(TftpSource& source, TftpSink& sink, uint64_t size,
                           const TftpTerms& terms)
    : source_(source),
      sink_(sink),
      size_(size),
      terms_(terms),
      packet_(static_cast<size_t>(kTftpHeaderSize) + terms.blockSize) {}

void TftpTransfer::Begin(uint32_t now) {
  if (!terms_.answered.empty()) {
    awaitingOptionAck_ = true;
    SendOptionAck(now);
    return;
  }
  SendWindow(now);
}

void TftpTransfer::SendOptionAck(uint32_t now) {
  uint8_t ack[512];
  sink_.Send(ack, WriteTftpOptionAck(ack, terms_.answered));
  deadline_ = now + terms_.timeoutMs;
}

// Checked before every window, resends included. A file that has grown passes, since MakeBlock
// reads no further than size_.
bool TftpTransfer::SourceStillWhole() {
  OpenFileState now;
  if (!source_.State(&now)) {
    Fail("the file cannot be read", true);
    return false;
  }
  if (now.removed) {
    Fail("the file was removed during the transfer", true);
    return false;
  }
  if (now.size < size_) {
    Fail("the file shrank during the transfer", true);
    return false;
  }
  return true;
}

int TftpTransfer::MakeBlock(const NetasciiMark& from, NetasciiMark* next) {
  uint8_t* data = packet_.data() + kTftpHeaderSize;
  const int room = static_cast<int>(terms_.blockSize);
  *next = from;
  int length;
  if (terms_.netascii) {
    length = ConvertToNetascii(source_, size_, next, data, room);
  } else {
    const uint64_t left = size_ - from.offset;
    const int want = static_cast<int>(left < static_cast<uint64_t>(room) ? left : room);
    // A short read counts as failure, as it would otherwise look like the end of the file. A file
    // of 1024 bytes in blocks of 512 gets a third block with want 0, the empty one that ends it.
    length = source_.ReadAt(from.offset, data, want) == want ? want : -1;
    next->offset += static_cast<uint64_t>(want);
  }
  if (length < 0) Fail("the file shrank or could not be read during the transfer", true);
  return length;
}

void TftpTransfer::SendWindow(uint32_t now) {
  if (!SourceStillWhole()) return;
  inFlight_ = 0;
  for (uint32_t j = 0; j < terms_.window; ++j) {
    const uint64_t block = base_ + j;
    // Each block leaves the mark where the next begins, so marks_[0] alone must be right on entry.
    const int length = MakeBlock(marks_[j], &marks_[j + 1]);
    if (length < 0) return;
    WriteTftpDataHeader(packet_.data(), static_cast<uint16_t>(block & 0xFFFF));
    sink_.Send(packet_.data(), kTftpHeaderSize + length);
    ++blocksSent_;
    lengths_[j] = static_cast<uint32_t>(length);
    ++inFlight_;
    // A block below the full size tells the client that the file ends, so nothing may follow it.
    if (length < static_cast<int>(terms_.blockSize)) {
      lastBlock_ = block;
      break;
    }
  }
  deadline_ = now + terms_.timeoutMs;
}

void TftpTransfer::Receive(const uint8_t* data, int length, uint32_t now) {
  if (state_ != State::kRunning) return;
  const TftpClientDatagram datagram = ReadTftpClientDatagram(data, length);
  if (datagram.kind == TftpClientDatagram::kError) {
    char text[EscapedTextSize(64)];
    // The client's text is cut to 64 characters and escaped, because failure_ ends up in the log.
    CopyEscapedText(text, sizeof text, datagram.text.substr(0, 64).c_str());
    Fail("the client ended it with error " + std::to_string(datagram.number) + ": " + text,
         false);
    return;
  }
  if (datagram.kind != TftpClientDatagram::kAck) return;
  if (awaitingOptionAck_) {
    // The option acknowledgement is confirmed by block number 0; data waits until then.
    if (datagram.number != 0) return;
    awaitingOptionAck_ = false;
    resends_ = 0;
    SendWindow(now);
    return;
  }
  // Only a block of the window in flight moves the transfer on; the
  // acknowledgement of an earlier one is a duplicate and changes nothing.
  for (uint32_t k = 0; k < inFlight_; ++k) {
    // base_ keeps counting past 65535 while the wire carries 16 bits: with base_ 65535, an
    // acknowledgement of 0 matches k = 1, block 65536.
    if (((base_ + k) & 0xFFFF) != datagram.number) continue;
    for (uint32_t j = 0; j <= k; ++j) bytesDone_ += lengths_[j];
    if (lastBlock_ != 0 && base_ + k == lastBlock_) {
      state_ = State::kDone;
      return;
    }
    // An acknowledgement within the window covers the blocks up to it: with base_ 9 and a window
    // of 4, number 10 gives k = 1, and the next window starts at block 11.
    marks_[0] = marks_[k + 1];
    base_ += k + 1;
    resends_ = 0;
    SendWindow(now);
    return;
  }
}

void TftpTransfer::Tick(uint32_t now) {
  if (state_ != State::kRunning || MsUntilDue(now) > 0) return;
  // The count returns to 0 with each advance, so the limit applies to one window, not to the whole
  // transfer.
  if (resends_ == kTftpMostResends) {
    Fail("no acknowledgement after " + std::to_string(kTftpMostResends) + " resends", true);
    return;
  }
  ++resends_;
  if (awaitingOptionAck_)
    SendOptionAck(now);
  else
    SendWindow(now);
}

uint32_t TftpTransfer::MsUntilDue(uint32_t now) const {
  // The signed difference holds across a wrap of the clock: deadline 5 and now 0xFFFFFFFB leave 10
  // ms.
  const int32_t left = static_cast<int32_t>(deadline_ - now);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void TftpTransfer::Fail(const std::string& why, bool tellClient) {
  state_ = State::kFailed;
  failure_ = why;
  // An error that came from the client is not answered with another.
  if (!tellClient) return;
  uint8_t error[512];
  sink_.Send(error, WriteTftpError(error, kTftpNotDefined, why));
}
