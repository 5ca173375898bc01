#include "operator_pipe/pipe_client.h"

#include <system_error>

namespace {

// The longest wait with nothing to do: a close is looked at this often
// even if its wake were lost.
constexpr uint32_t kTurnMs = 200;

}  // namespace

PipeClient::~PipeClient() { Close(); }

bool PipeClient::Open(const std::string& name, PipeClientEvents events, std::string* error) {
  events_ = std::move(events);
  waker_ = LocalPipeWakerOpen();
  pipe_ = waker_ == nullptr ? nullptr : LocalPipeConnect(name.c_str(), error);
  if (pipe_ == nullptr) {
    if (waker_ == nullptr) *error = "no waker could be had";
    return GiveUp();
  }
  const uint32_t server = LocalPipeServerProcess(pipe_);
  if (events_.trusted && !events_.trusted(server)) {
    *error = "process " + std::to_string(server) + " serves " + name + ", not the one trusted";
    return GiveUp();
  }
  outgoing_ = EncodeHello(kPipeVersion);
  try {
    thread_ = std::thread(&PipeClient::Run, this);
  } catch (const std::system_error& failure) {
    *error = failure.what();
    return GiveUp();
  }
  return true;
}

bool PipeClient::GiveUp() {
  LocalPipeClose(pipe_);
  LocalPipeWakerClose(waker_);
  pipe_ = nullptr;
  waker_ = nullptr;
  return false;
}

void PipeClient::AskForLeases() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // asking_ stays set until a lease list arrives, so several asks in a row send one. The null
    // test and the wake share lock_ with Close, which closes the waker under it; outside the lock
    // the wake could reach a closed waker.
    if (asking_ || pipe_ == nullptr) return;
    asking_ = true;
    outgoing_ += EncodeLeaseListAsk();
    LocalPipeWake(waker_);
  }
}

void PipeClient::Close() {
  if (!thread_.joinable()) return;
  closing_ = true;
  LocalPipeWake(waker_);
  thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  // What the thread had not written yet goes first: the hello, when it
  // closes before the thread's first turn.
  const std::string last = outgoing_ + EncodeBye("the window closes");
  LocalPipeWrite(pipe_, last.data(), static_cast<int>(last.size()));
  LocalPipeClose(pipe_);
  LocalPipeWakerClose(waker_);
  pipe_ = nullptr;
  waker_ = nullptr;
}

void PipeClient::Handle(const PipeMessage& message, std::string* why) {
  // A bye may come first: a service that refuses a window says only that.
  if (message.type == PipeType::kBye) {
    *why = "the service said bye: " + message.text;
    return;
  }
  if (!greeted_) {
    if (message.type != PipeType::kHello)
      *why = "the service did not begin with a hello";
    else if (message.number != kPipeVersion)
      *why = "the service speaks version " + std::to_string(message.number) +
             " of the pipe, this window " + std::to_string(kPipeVersion);
    greeted_ = why->empty();
    return;
  }
  switch (message.type) {
    case PipeType::kHello:
      *why = "the service said hello twice";
      return;
    case PipeType::kLeaseList: {
      std::lock_guard<std::mutex> hold(lock_);
      asking_ = false;  // a later ask is a new one
      break;
    }
    default:
      break;
  }
  if (events_.message) events_.message(message);
}

void PipeClient::Run() {
  PipeReader reader(PipeSide::kService);
  uint8_t buffer[4096];
  std::string why;
  while (!closing_) {
    std::string sending;
    {
      std::lock_guard<std::mutex> hold(lock_);
      sending.swap(outgoing_);
    }
    size_t sent = 0;
    while (sent < sending.size()) {
      const int taken = LocalPipeWrite(pipe_, sending.data() + sent,
                                       static_cast<int>(sending.size() - sent));
      if (taken <= 0) break;
      sent += static_cast<size_t>(taken);
    }
    if (sent < sending.size()) {
      std::lock_guard<std::mutex> hold(lock_);
      // What the pipe did not take goes back in front of anything queued meanwhile, or one frame
      // would cut into another: when 5 bytes of the 12-byte hello are taken, the other 7 must go
      // next.
      outgoing_.insert(0, sending, sent, std::string::npos);
    }
    bool writes;
    {
      std::lock_guard<std::mutex> hold(lock_);
      writes = !outgoing_.empty();
    }
    LocalPipe* pipes[1] = {pipe_};
    LocalPipeWait(waker_, nullptr, pipes, &writes, 1, kTurnMs);
    if (closing_) return;
    for (;;) {
      const int got = LocalPipeRead(pipe_, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        why = "the service closed the pipe";
        break;
      }
      const uint8_t* data = buffer;
      size_t size = static_cast<size_t>(got);
      // One read may hold several messages or a piece of one. Take moves data and size on, and the
      // reader keeps an unfinished piece for the next read.
      while (size > 0 && why.empty()) {
        PipeMessage message;
        const PipeRead read = reader.Take(&data, &size, &message);
        if (read == PipeRead::kBad) why = "the service sent " + reader.BadReason();
        else if (read == PipeRead::kMessage) Handle(message, &why);
      }
      if (!why.empty()) break;
    }
    if (!why.empty()) break;
  }
  if (!closing_ && events_.gone) events_.gone(why);
}
