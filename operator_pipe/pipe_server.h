// The service's end of the local pipe: a thread of its own that takes
// windows as clients, gives each the last kLogPaneLines log lines and then
// every new one, alerts, the news that the lease list changed and the
// list itself when the window asks for it. Publishing costs the core O(1)
// and never waits for a client: a line goes into a bounded history and
// into each client's bounded outbox, and a client whose outbox is full is
// dropped. A client that sends anything but what a window sends, or goes
// silent in the middle of a message, costs nothing but its own connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operator_pipe/pipe_framing.h"
#include "platform/local_pipe.h"

struct PipeServerConfig {
  std::string name = kServicePipeName;  // on Linux a socket's path
  int mostClients = 8;                  // one more is refused
  size_t outboxBytes = 512 * 1024;      // lines, alerts and news a client may owe
  uint32_t silenceMs = 5000;  // for the hello, and for the rest of a message begun
  uint32_t leaseListMs = 250; // news and lists at most this often
  // The lease list's rows now, highest address first; called on the
  // server's thread, which then holds none of its own locks.
  std::function<std::vector<PipeLeaseRow>()> leaseRows;
  // Where the server's own lines go (level, text); called on its thread,
  // holding none of its locks, so that it may publish them in turn.
  std::function<void(uint32_t, const char*)> log;
};

class PipeServer {
 public:
  PipeServer();
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Opens the pipe and starts the thread, once, before the first publish
  // from another thread (lines published before it are kept for the
  // history); false, with the reason in *error, when either cannot be had.
  bool Start(PipeServerConfig config, std::string* error);
  // Says bye to every client, closes the pipe and ends the thread.
  void Stop();

  // From any thread, never waiting for a client; after Stop they only
  // keep the history.
  void PublishLine(const char* text);
  void PublishAlert(uint32_t style, const char* text);
  void PublishLeasesChanged();

  // The clients connected now, greeted or not.
  int ClientCount();
  // How often publishing has woken the thread: each wake is a round trip
  // to Wine's server there.
  long PublishWakes() const { return publishWakes_; }
  // The pipe's access as the system reports it (LocalPipeAccess).
  std::string Access();

 private:
  struct Frame {
    std::shared_ptr<const std::string> bytes;
    bool counted;  // against the outbox's bound (all but the lease list)
  };
  struct Client;

  void Run();
  // Hands the frame to every greeted client; kept: also to the history.
  void Publish(std::string frame, bool kept);
  void Queue(Client& client, Frame frame);  // lock_ held
  // Whether what the client is owed is written in this turn: in a
  // writing turn, a bye, or a write's worth.
  static bool WritesNow(const Client& client, bool writing);
  void AcceptClients(uint32_t now);
  void ReadFrom(Client& client, uint32_t now);
  void Handle(Client& client, const PipeMessage& message);
  // Writes what the client is owed (while not writing, only a bye or a
  // write's worth); whether it was owed anything.
  bool WriteTo(Client& client, bool writing);
  void Leave(Client& client);  // the client ended the connection
  void Drop(Client& client, const std::string& reason);
  void LookAtDeadlines(Client& client, uint32_t now);
  void TellLeaseNews(uint32_t now);
  void AnswerLeaseAsks(uint32_t now);
  void RemoveClosed();
  void Log(uint32_t level, const std::string& line);

  PipeServerConfig config_;
  LocalPipeListener* listener_ = nullptr;
  LocalPipeWaker* waker_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> wakePending_{false};
  std::atomic<long> publishWakes_{0};
  std::atomic<bool> leasesChanged_{false};
  uint32_t nextId_ = 1;
  uint32_t lastNews_ = 0, lastList_ = 0;
  bool listedOnce_ = false;

  // lock_ guards the history, the client list and every outbox; it is
  // never held across a call of the pipe or of the config's functions.
  std::mutex lock_;
  std::deque<std::shared_ptr<const std::string>> history_;
  std::vector<std::unique_ptr<Client>> clients_;
};
