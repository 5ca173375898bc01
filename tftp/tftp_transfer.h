// One TFTP transfer, as a state machine that neither waits nor owns a
// socket: it is told the time, hands its datagrams to a sink and reads its
// blocks from a source. It sends a window of blocks (one without
// windowsize), goes on from the block after the one acknowledged, sends
// the window again when no acknowledgement comes within the timeout (at
// most 5 times, then it gives up), and never sends on a duplicate
// acknowledgement. Block numbers wrap past 65535 to 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tftp/netascii.h"
#include "tftp/tftp_packet.h"
#include "tftp/tftp_source.h"

// Where a transfer's datagrams go: the client's address and port.
class TftpSink {
 public:
  virtual ~TftpSink() = default;
  virtual void Send(const uint8_t* data, int length) = 0;
};

constexpr uint32_t kTftpDefaultTimeoutMs = 1000;
// The most bytes of blocks one window carries. A client takes a whole
// window into its socket's receive buffer, and the default one (208 KiB
// on Linux, where a datagram of 8 KiB takes 16 KiB of it) drops the tail
// of a larger window when the client is slow to read; a lost tail costs
// the whole timeout, since the client cannot tell that it is missing.
constexpr uint32_t kTftpMostWindowBytes = 96 * 1024;
static_assert(kTftpMostWindowBytes >= kTftpLargestBlockSize, "a window holds a block at least");
constexpr int kTftpMostResends = 5;

// What a transfer was agreed to be: its block size, window and timeout,
// and the options an OACK answers (none: the first block goes at once).
struct TftpTerms {
  uint32_t blockSize = kTftpDefaultBlockSize;
  uint32_t window = 1;
  uint32_t timeoutMs = kTftpDefaultTimeoutMs;
  bool netascii = false;
  std::vector<TftpOptionValue> answered;
};

// The terms for a request: a block size above largestBlock (what the
// interface's MTU lets one datagram carry) is answered with largestBlock,
// a window of more than kTftpMostWindowBytes with the most blocks that
// fit in it;
// tsize is answered with the file's size in octet mode only (the size of
// the netascii form is not known before it is sent).
TftpTerms NegotiateTftpTerms(const TftpRequest& request, uint64_t fileSize,
                             uint32_t largestBlock);

class TftpTransfer {
 public:
  enum class State { kRunning, kDone, kFailed };

  // size is the file's size when it was opened: no more is sent, and a
  // file found smaller, or removed, ends the transfer with an error.
  TftpTransfer(TftpSource& source, TftpSink& sink, uint64_t size, const TftpTerms& terms);

  // Sends the OACK, or the first window.
  void Begin(uint32_t now);
  // A datagram from the client: an ACK moves the transfer on, an error
  // ends it; anything else is passed over.
  void Receive(const uint8_t* data, int length, uint32_t now);
  // Sends again, or gives up, once the timeout has passed.
  void Tick(uint32_t now);
  // Milliseconds until Tick has something to do (0: now).
  uint32_t MsUntilDue(uint32_t now) const;

  State state() const { return state_; }
  const std::string& failure() const { return failure_; }  // why, once failed
  uint64_t bytesDone() const { return bytesDone_; }        // acknowledged
  uint64_t blocksSent() const { return blocksSent_; }      // resends included

 private:
  void SendWindow(uint32_t now);
  void SendOptionAck(uint32_t now);
  // Makes the block that starts at from into packet_, and where the next
  // begins; its length, or -1 after the transfer failed.
  int MakeBlock(const NetasciiMark& from, NetasciiMark* next);
  bool SourceStillWhole();
  void Fail(const std::string& why, bool tellClient);

  TftpSource& source_;
  TftpSink& sink_;
  const uint64_t size_;
  const TftpTerms terms_;
  std::vector<uint8_t> packet_;
  State state_ = State::kRunning;
  std::string failure_;
  bool awaitingOptionAck_ = false;
  uint64_t base_ = 1;     // the first block of the window in flight
  uint32_t inFlight_ = 0; // blocks of it sent
  uint64_t lastBlock_ = 0;  // the short block that ends the file, once made
  // marks_[j]: where block base_ + j begins; lengths_[j]: its length.
  NetasciiMark marks_[kTftpLargestWindow + 1];
  uint32_t lengths_[kTftpLargestWindow] = {};
  uint32_t deadline_ = 0;
  int resends_ = 0;
  uint64_t bytesDone_ = 0;
  uint64_t blocksSent_ = 0;
};
