/*
 * Joins a transfer's state machine to its UDP socket and its log lines. A datagram read from the
 * socket goes to transfer_ if the client sent it, and what transfer_ answers comes back through
 * Send to the same client. The worker logs the end and takes the socket over before it destroys
 * the object.
 */
#include "tftp/tftp_served_transfer.h"

#include "base/event_log.h"
#include "base/text.h"
#include "platform/clock.h"
#include "tftp/tftp_packet.h"

std::string TftpClientText(const PacketOrigin& client) {
  return std::string(FormatAddress(client.address).text) + ":" + std::to_string(client.port);
}

std::string TftpNameText(const std::string& name) {
  return EscapedCut(name, kLongestServedName);
}

// transfer_ keeps references to source_ and to this object as its sink, so source_ must stay
// declared before it: it is then built first and destroyed last.
TftpServedTransfer::TftpServedTransfer(SocketHandle socket, const PacketOrigin& client,
                                       const std::string& name, const TftpOpenedFile& opened,
                                       const TftpTerms& terms)
    : socket_(socket),
      client_(client),
      name_(name),
      size_(opened.size),
      terms_(terms),
      source_(opened.file),
      transfer_(source_, *this, opened.size, terms),
      begunAt_(std::chrono::steady_clock::now()) {}

TftpServedTransfer::~TftpServedTransfer() { SocketClose(socket_); }

// Leaves kInvalidSocket behind, so the destructor no longer closes the port that the worker keeps
// open for one more timeout.
SocketHandle TftpServedTransfer::ReleaseSocket() {
  const SocketHandle released = socket_;
  socket_ = kInvalidSocket;
  return released;
}

void TftpServedTransfer::Send(const uint8_t* data, int length) {
  lastSent_ = std::chrono::steady_clock::now();
  SocketSendTo(socket_, data, length, client_.address, client_.port, nullptr);
}

bool TftpServedTransfer::IsFor(const PacketOrigin& client) const {
  return client.address == client_.address && client.port == client_.port;
}

void TftpServedTransfer::LogBegun(LogSink& log) const {
  LogMessage(5, log, "TFTP sending \"%s\" to %s: %llu bytes, block size %u, window %u%s",
             TftpNameText(name_).c_str(), TftpClientText(client_).c_str(),
             static_cast<unsigned long long>(size_), terms_.blockSize, terms_.window,
             terms_.netascii ? " (netascii)" : "");
}

void TftpServedTransfer::LogEnd(LogSink& log) const {
  if (transfer_.state() == TftpTransfer::State::kFailed) {
    LogMessage(1, log, "TFTP sending \"%s\" to %s failed: %s", TftpNameText(name_).c_str(),
               TftpClientText(client_).c_str(), transfer_.failure().c_str());
    return;
  }
  // The steady clock, not the tick count: on Windows that moves in steps
  // of 10 to 16 ms, which a short transfer would be measured by.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - begunAt_)
                         .count();
  // The floor on ms also keeps the division from zero. 3000000 bytes in 1500 ms log as 1.500 s and
  // 2000000 bytes/s.
  const uint64_t bytes = transfer_.bytesDone();
  const std::string rate =
      ms < kTftpShortestRatedMs
          ? std::string()
          : ", " + std::to_string(bytes * 1000 / static_cast<uint64_t>(ms)) + " bytes/s";
  LogMessage(5, log, "TFTP sent \"%s\" to %s: %llu bytes in %u.%03u s%s",
             TftpNameText(name_).c_str(), TftpClientText(client_).c_str(),
             static_cast<unsigned long long>(bytes), static_cast<unsigned>(ms / 1000),
             static_cast<unsigned>(ms % 1000), rate.c_str());
}

void TftpServedTransfer::TakeDatagram(uint8_t* buffer, int room) {
  PacketOrigin from;
  const int length = SocketReceive(socket_, buffer, room, &from);
  if (length < 0) return;
  // A stranger's datagram touches neither transfer_ nor answersSoon_, so it cannot disturb the
  // client's transfer or its timing.
  if (!IsFor(from)) {
    uint8_t error[512];
    SocketSendTo(socket_, error, WriteTftpError(error, kTftpUnknownTransfer, "unknown transfer ID"),
                 from.address, from.port, nullptr);
    return;
  }
  // Measured before Receive, which may send the next window and so move lastSent_ on; afterwards
  // the gap would always look short.
  answersSoon_ = std::chrono::steady_clock::now() - lastSent_ <=
                 std::chrono::microseconds(kTftpSpinMicroseconds);
  transfer_.Receive(buffer, length, TickCount());
}
