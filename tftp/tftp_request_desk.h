// How a request to the server's port is judged, and the transfer it asks
// for begun: refused with its error and its log line, dropped, held back
// as the resend of a transfer that runs, "busy" beyond the limit, or begun
// from a port of its own on terms that fit the link. Worker threads judge
// the requests the listening thread hands them, several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/operator_window.h"
#include "platform/platform.h"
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

// What judging a request needs: the server's settings and socket (which
// refusals are sent from), and the clients that run.
struct TftpDesk {
  std::string root;
  int transfers;
  OperatorWindow* window;
  SocketHandle socket;
  TftpRunningClients* running;
};

// A request's datagram judged on worker's behalf: the transfer it began,
// or null.
std::unique_ptr<TftpServedTransfer> TakeTftpRequest(const TftpDesk& desk, TftpWorker* worker,
                                                    const PacketOrigin& from,
                                                    const uint8_t* data, int length);
