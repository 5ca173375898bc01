// The window's end of the local pipe: connects, says hello, and hands each
// message of the service to a function on a reader thread of its own (the
// dialog posts them on to its window). It tells once when the service has
// gone: closed the pipe, said bye, spoke another version or sent what
// cannot be read.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "operator_pipe/pipe_framing.h"
#include "platform/local_pipe.h"

struct PipeClientEvents {
  // Asked once the pipe opens, before a byte goes either way: whether the
  // process at its other end (LocalPipeServerProcess) may be heard. Unset,
  // any may.
  std::function<bool(uint32_t serverProcess)> trusted;
  // A log line, an alert, the news of a change or the lease list; on the
  // reader thread.
  std::function<void(const PipeMessage&)> message;
  // Once, on the reader thread, with why; never after Close.
  std::function<void(const std::string&)> gone;
};

class PipeClient {
 public:
  PipeClient() = default;
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects, sends the hello and starts the reader thread; false, with
  // the reason in *error, when no service listens, it refuses this user,
  // or its process is not trusted.
  bool Open(const std::string& name, PipeClientEvents events, std::string* error);
  // Asks for the whole lease list (after its news); from any thread. The
  // service answers after its hello without being asked.
  void AskForLeases();
  // Says bye and ends the thread.
  void Close();

 private:
  void Run();
  // Closes what an Open that failed had opened; false.
  bool GiveUp();
  // Hands the message on, or says in *why that the service is gone.
  void Handle(const PipeMessage& message, std::string* why);

  PipeClientEvents events_;
  LocalPipe* pipe_ = nullptr;
  LocalPipeWaker* waker_ = nullptr;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  bool greeted_ = false;
  std::mutex lock_;      // guards outgoing_
  std::string outgoing_;  // what waits to be written
  bool asking_ = false;   // an ask waits in outgoing_
};
