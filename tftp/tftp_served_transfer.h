// One transfer as the server runs it: its own socket (so its own port),
// its open file, its state machine and its two log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "platform/sockets.h"
#include "tftp/tftp_path.h"
#include "tftp/tftp_source.h"
#include "tftp/tftp_transfer.h"

// How long a worker polls for a client that answers soon before it sleeps
// in its wait: a lock-step client on a fast link answers each block within
// tens of microseconds, sooner than a sleeping thread is woken, and one
// that answers later is never polled for.
constexpr uint32_t kTftpSpinMicroseconds = 200;
// The shortest transfer whose end line tells its rate: a shorter one
// takes too few milliseconds for a rate that means anything.
constexpr int64_t kTftpShortestRatedMs = 10;

// The client as the log shows it: address:port.
std::string TftpClientText(const PacketOrigin& client);
// A client's name as the log shows it: escaped, so that it cannot forge a
// line.
std::string TftpNameText(const std::string& name);

class TftpServedTransfer : public TftpSink {
 public:
  TftpServedTransfer(SocketHandle socket, const PacketOrigin& client, const std::string& name,
                     const TftpOpenedFile& opened, const TftpTerms& terms);
  ~TftpServedTransfer() override;
  TftpServedTransfer(const TftpServedTransfer&) = delete;
  TftpServedTransfer& operator=(const TftpServedTransfer&) = delete;

  void Send(const uint8_t* data, int length) override;

  SocketHandle socket() const { return socket_; }
  // Hands the socket over, open, to the caller: the transfer then closes
  // none.
  SocketHandle ReleaseSocket();
  uint32_t timeoutMs() const { return terms_.timeoutMs; }
  const PacketOrigin& client() const { return client_; }
  TftpTransfer& transfer() { return transfer_; }
  bool IsFor(const PacketOrigin& client) const;
  // Whether the client's last answer came within kTftpSpinMicroseconds of
  // what it answered: its next one is then worth a wait without a sleep.
  bool AnswersSoon() const { return answersSoon_; }

  void LogBegun(LogSink& log) const;
  void LogEnd(LogSink& log) const;

  // A datagram on the transfer's port: from the client it goes to the
  // transfer; from anyone else it is answered with error 5, and the
  // transfer goes on.
  void TakeDatagram(uint8_t* buffer, int room);

 private:
  SocketHandle socket_;
  PacketOrigin client_;
  std::string name_;
  uint64_t size_;
  TftpTerms terms_;
  OpenFileSource source_;
  TftpTransfer transfer_;
  std::chrono::steady_clock::time_point begunAt_;
  std::chrono::steady_clock::time_point lastSent_;
  bool answersSoon_ = false;
};
