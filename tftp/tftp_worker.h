// A thread that judges the requests the server's listening thread hands
// it and runs the transfers they begin: it waits on their sockets at once
// (and on a wake socket of its own), gives each datagram to its transfer,
// resends what is due and ends the transfers that are over. The server
// spreads requests over a few of them, so that many clients are served on
// as many cores.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tftp/tftp_request_desk.h"
#include "tftp/tftp_served_transfer.h"

class TftpWorker {
 public:
  explicit TftpWorker(const TftpDesk& desk);
  ~TftpWorker();
  TftpWorker(const TftpWorker&) = delete;
  TftpWorker& operator=(const TftpWorker&) = delete;

  // Opens the wake socket and starts the thread; false when either fails.
  bool Start();
  // Takes a request's datagram; the thread judges it after its wait.
  void Hand(const PacketOrigin& from, const uint8_t* data, int length);
  // The transfers it runs and the requests it has been handed.
  int Load() const { return load_; }
  // Ends the thread and every transfer it holds.
  void Stop();

 private:
  void Run();
  void Wake();
  void JudgeHanded();
  void TakeWaitingFor(const PacketOrigin& client);
  void TickTransfers();
  void EndTransfer(size_t index);
  void CloseEndedPorts(uint32_t now);
  uint32_t MsUntilDue() const;
  bool AnyAnswersSoon() const;

  struct Handed {
    PacketOrigin from;
    std::vector<uint8_t> datagram;
  };
  // The port of a transfer that has ended, kept open for one timeout of
  // it: what the client still sends there (a duplicate of its last
  // acknowledgement, its answer to an error) is taken and dropped, where
  // a closed port would have the system answer it.
  struct EndedPort {
    SocketHandle socket;
    uint32_t until;
  };

  const TftpDesk desk_;
  // A datagram here ends the thread's wait: for a request handed over and
  // for a stop (closing a socket does not end a wait on it everywhere).
  SocketHandle wake_ = kInvalidSocket;
  std::atomic<bool> stopping_{false};
  std::atomic<int> load_{0};
  std::mutex handedMutex_;
  std::vector<Handed> handed_;  // under handedMutex_
  std::vector<std::unique_ptr<TftpServedTransfer>> transfers_;  // the thread's own
  std::vector<EndedPort> endedPorts_;  // the thread's own, the oldest first
  std::vector<uint8_t> buffer_;
  std::thread thread_;
};
