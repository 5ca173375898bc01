// How a request to the server's port is judged, and the transfer it asks
// for begun: refused with its error and its log line, dropped (also what
// a client sends after its refusal or its transfer's end), held back as
// the resend of a transfer that runs, "busy" beyond the limit, or begun
// from a port of its own on terms that fit the link. Worker threads judge
// the requests the listening thread hands them, several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "platform/sockets.h"
#include "tftp/tftp_served_transfer.h"

class TftpWorker;

// The clients whose transfers run, over every worker, and the worker that
// runs each: the listening thread hands a client's request to that worker;
// a worker admits a client before it begins its transfer and takes it out
// when the transfer ends.
class TftpRunningClients {
 public:
  enum class Admission { kAdmitted, kRunning, kBusy };
  // Admits the client to run on worker unless it runs already or limit
  // clients run; count: how many run.
  Admission Admit(const PacketOrigin& client, TftpWorker* worker, int limit, int* count);
  // The worker that runs the client's transfer; null when none does.
  TftpWorker* WorkerOf(const PacketOrigin& client) const;
  void Remove(const PacketOrigin& client);

 private:
  struct Running {
    PacketOrigin client;
    TftpWorker* worker;
  };
  mutable std::mutex mutex_;
  std::vector<Running> running_;
};

// The clients whose request was refused or whose transfer ended a moment
// ago, over every worker. What such a client still sends to the server's
// port (its answer to the error, a duplicate of its last acknowledgement)
// belongs to that transfer and is dropped without an answer or a line; a
// new request from it is judged as any other.
class TftpEndedClients {
 public:
  // Holds the client for the next milliseconds.
  void Remember(const PacketOrigin& client, uint32_t milliseconds);
  // Whether the client is held still.
  bool Holds(const PacketOrigin& client) const;

 private:
  struct Ended {
    PacketOrigin client;
    uint32_t until;
  };
  mutable std::mutex mutex_;
  std::vector<Ended> ended_;  // the oldest first
};

// What judging a request needs: the server's settings and socket (which
// refusals are sent from), the clients that run and those that ended.
struct TftpDesk {
  std::string root;
  int transfers;
  LogSink* log;
  SocketHandle socket;
  TftpRunningClients* running;
  TftpEndedClients* ended;
};

// A request's datagram judged on worker's behalf: the transfer it began,
// or null.
std::unique_ptr<TftpServedTransfer> TakeTftpRequest(const TftpDesk& desk, TftpWorker* worker,
                                                    const PacketOrigin& from,
                                                    const uint8_t* data, int length);
