#include "operator_pipe/pipe_server.h"

#include <algorithm>
#include <system_error>

#include "base/event_log.h"
#include "platform/clock.h"

namespace {

// A dropped or refused client gets this long to read its bye before the
// pipe closes on it, unless it goes first: on Windows closing a pipe
// throws away what its client has not read yet, and breaks the pipe under
// a client that has not said its hello.
constexpr uint32_t kByeMs = 500;
// The most a client's bytes take of one turn of the thread.
constexpr size_t kMostReadATurn = 16 * 1024;
// The most bytes handed to one write.
constexpr size_t kMostWritten = 64 * 1024;
// The longest wait with nothing due: deadlines are looked at this often.
constexpr uint32_t kTurnMs = 100;
// Under Wine every wake of the thread and every write is a round trip to
// Wine's server, which the service's own sockets wait for too; so what is
// published is written at most this often (a window takes its lines on a
// timer as long), in one write for many lines, unless a write's worth
// waits.
constexpr uint32_t kWriteGapMs = 20;

}  // namespace

struct PipeServer::Client {
  uint32_t id = 0;
  LocalPipe* pipe = nullptr;
  PipeReader reader{PipeSide::kWindow};
  uint32_t connectedAt = 0;
  bool greeted = false;     // its hello came, of this version
  bool partial = false;     // a message has begun
  uint32_t partialSince = 0;
  bool leaseAsked = false;  // it wants the list
  bool listQueued = false;  // a list for it waits in the outbox
  bool newsSent = false;    // it was told of a change and has not asked since
  bool closing = false;     // it has its bye, and is dropped once it goes or kByeMs pass
  uint32_t closingSince = 0;
  bool closed = false;      // to be removed
  // Under lock_:
  std::deque<Frame> outbox;
  size_t outboxBytes = 0;
  size_t unsent = 0;  // of every frame in the outbox
  bool overflowed = false;
  size_t sentOfFront = 0;
};

PipeServer::PipeServer() : waker_(LocalPipeWakerOpen()) {}

PipeServer::~PipeServer() {
  Stop();
  LocalPipeWakerClose(waker_);
}

bool PipeServer::Start(PipeServerConfig config, std::string* error) {
  config_ = std::move(config);
  if (waker_ == nullptr) {
    *error = "no waker could be had";
    return false;
  }
  listener_ = LocalPipeListen(config_.name.c_str(), error);
  if (listener_ == nullptr) return false;
  stopping_ = false;
  try {
    thread_ = std::thread(&PipeServer::Run, this);
  } catch (const std::system_error& failure) {
    *error = failure.what();
    LocalPipeListenerClose(listener_);
    listener_ = nullptr;
    return false;
  }
  return true;
}

void PipeServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  LocalPipeWake(waker_);
  thread_.join();
  LocalPipeListenerClose(listener_);
  listener_ = nullptr;
}

void PipeServer::PublishLine(const char* text) { Publish(EncodeLogLine(text), true); }

void PipeServer::PublishAlert(uint32_t style, const char* text) {
  Publish(EncodeAlert(style, text), false);
}

void PipeServer::PublishLeasesChanged() {
  if (!leasesChanged_.exchange(true) && waker_ != nullptr) LocalPipeWake(waker_);
}

// Only a window that is greeted needs the thread: without one a line
// costs its place in the history alone.
void PipeServer::Publish(std::string frame, bool kept) {
  auto shared = std::make_shared<const std::string>(std::move(frame));
  bool queued = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (kept) {
      history_.push_back(shared);
      if (history_.size() > static_cast<size_t>(kLogPaneLines)) history_.pop_front();
    }
    for (const std::unique_ptr<Client>& client : clients_) {
      if (!client->greeted) continue;
      Queue(*client, Frame{shared, true});
      queued = true;
    }
  }
  if (!queued || wakePending_.exchange(true) || waker_ == nullptr) return;
  ++publishWakes_;
  LocalPipeWake(waker_);
}

// Called with lock_ held. A bye goes at once: the client is dropped soon.
bool PipeServer::WritesNow(const Client& client, bool writing) {
  return writing || client.closing || client.unsent >= kMostWritten;
}

void PipeServer::Queue(Client& client, Frame frame) {
  if (client.overflowed) return;
  const size_t size = frame.bytes->size();
  if (frame.counted && client.outboxBytes + size > config_.outboxBytes) {
    client.overflowed = true;  // the thread drops it
    return;
  }
  if (frame.counted) client.outboxBytes += size;
  client.unsent += size;
  client.outbox.push_back(std::move(frame));
}

int PipeServer::ClientCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(clients_.size());
}

std::string PipeServer::Access() {
  return listener_ == nullptr ? std::string() : LocalPipeAccess(listener_);
}

void PipeServer::Log(uint32_t level, const std::string& line) {
  if (config_.log) config_.log(level, line.c_str());
}

// A turn that found frames owed to a client begins a rest of kWriteGapMs,
// in which only a write's worth is written; publishers wake the thread
// only once it has found nothing owed (wakePending_ false), so that a
// steady flow of lines costs a wake and a write per rest, not per line.
void PipeServer::Run() {
  std::vector<LocalPipe*> pipes;
  uint32_t owedAt = TickCount() - kWriteGapMs;  // when a turn last found frames owed
  while (!stopping_) {
    pipes.clear();
    std::unique_ptr<bool[]> writes;
    const uint32_t rested = TickCount() - owedAt;
    const bool due = rested >= kWriteGapMs;
    {
      std::lock_guard<std::mutex> hold(lock_);
      writes.reset(new bool[clients_.size() + 1]);
      for (const std::unique_ptr<Client>& client : clients_) {
        writes[pipes.size()] = client->unsent > 0 && WritesNow(*client, due);
        pipes.push_back(client->pipe);
      }
    }
    LocalPipeWait(waker_, listener_, pipes.data(), writes.get(), static_cast<int>(pipes.size()),
                  due ? kTurnMs : kWriteGapMs - rested);
    if (stopping_) break;
    const uint32_t now = TickCount();
    const bool writing = now - owedAt >= kWriteGapMs;
    bool owed = false;
    AcceptClients(now);
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& client = *clients_[i];
      if (client.closed) continue;
      ReadFrom(client, now);
      if (!client.closed) owed = WriteTo(client, writing) || owed;
      if (!client.closed) LookAtDeadlines(client, now);
    }
    if (writing && owed) owedAt = now;
    if (writing && !owed) wakePending_ = false;
    TellLeaseNews(now);
    AnswerLeaseAsks(now);
    RemoveClosed();
  }
  // A last bye, as far as each pipe takes it now.
  const std::string bye = EncodeBye("the service stops");
  std::vector<std::unique_ptr<Client>> leaving;
  {
    std::lock_guard<std::mutex> hold(lock_);
    leaving.swap(clients_);
  }
  for (const std::unique_ptr<Client>& client : leaving) {
    LocalPipeWrite(client->pipe, bye.data(), static_cast<int>(bye.size()));
    LocalPipeClose(client->pipe);
  }
}

void PipeServer::AcceptClients(uint32_t now) {
  while (LocalPipe* pipe = LocalPipeAccept(listener_)) {
    auto client = std::make_unique<Client>();
    client->pipe = pipe;
    client->connectedAt = now;
    bool refused;
    uint32_t id = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      int open = 0;
      for (const std::unique_ptr<Client>& other : clients_) open += other->closing ? 0 : 1;
      refused = open >= config_.mostClients;
      if (refused) {
        client->closing = true;
        client->closingSince = now;
        Queue(*client, Frame{std::make_shared<const std::string>(EncodeBye(
                                 std::to_string(open) + " clients are connected already")),
                             true});
      } else {
        id = client->id = nextId_++;
      }
      clients_.push_back(std::move(client));
    }
    if (refused)
      Log(2, "Pipe client refused: " + std::to_string(config_.mostClients) +
                 " clients are connected already");
    else
      Log(5, "Pipe client " + std::to_string(id) + " connected");
  }
}

void PipeServer::ReadFrom(Client& client, uint32_t now) {
  uint8_t buffer[4096];
  size_t readThisTurn = 0;
  while (!client.closed && readThisTurn < kMostReadATurn) {
    const int got = LocalPipeRead(client.pipe, buffer, sizeof buffer);
    if (got < 0) {
      Leave(client);
      return;
    }
    if (got == 0) break;
    readThisTurn += static_cast<size_t>(got);
    if (client.closing) continue;  // what a dropped client says counts no more
    const uint8_t* data = buffer;
    size_t size = static_cast<size_t>(got);
    while (size > 0 && !client.closing && !client.closed) {
      PipeMessage message;
      const PipeRead read = client.reader.Take(&data, &size, &message);
      if (read == PipeRead::kBad) {
        Drop(client, client.reader.BadReason());
      } else if (read == PipeRead::kMessage) {
        Handle(client, message);
      }
    }
  }
  if (client.reader.InMessage() && !client.partial) {
    client.partial = true;
    client.partialSince = now;
  } else if (!client.reader.InMessage()) {
    client.partial = false;
  }
}

void PipeServer::Handle(Client& client, const PipeMessage& message) {
  if (!client.greeted && message.type != PipeType::kHello) {
    Drop(client, "its first message was not a hello");
    return;
  }
  switch (message.type) {
    case PipeType::kHello: {
      if (client.greeted) {
        Drop(client, "a second hello");
        return;
      }
      std::lock_guard<std::mutex> hold(lock_);
      Queue(client, Frame{std::make_shared<const std::string>(EncodeHello(kPipeVersion)), true});
      if (message.number != kPipeVersion) break;  // told below, outside the lock
      for (const std::shared_ptr<const std::string>& line : history_)
        Queue(client, Frame{line, true});
      client.greeted = true;
      client.leaseAsked = true;
      return;
    }
    case PipeType::kLeaseListAsk:
      client.leaseAsked = true;
      client.newsSent = false;
      return;
    case PipeType::kBye:
      Leave(client);
      return;
    default:
      return;  // the reader lets no other type through
  }
  Drop(client, "it speaks version " + std::to_string(message.number) + " of the pipe, " +
                   "the service " + std::to_string(kPipeVersion));
}

bool PipeServer::WriteTo(Client& client, bool writing) {
  std::string chunk;
  bool owed = false;
  for (;;) {
    // The frames that wait, joined up to one write's worth: a write a
    // frame would cost a round trip a line where each call is one (Wine).
    chunk.clear();
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (client.overflowed || client.outbox.empty()) break;
      if (!WritesNow(client, writing)) return true;  // at the next writing turn
      owed = true;
      size_t offset = client.sentOfFront;
      for (const Frame& frame : client.outbox) {
        const size_t part = std::min(frame.bytes->size() - offset, kMostWritten - chunk.size());
        chunk.append(*frame.bytes, offset, part);
        offset = 0;
        if (chunk.size() == kMostWritten) break;
      }
    }
    const int sent = LocalPipeWrite(client.pipe, chunk.data(), static_cast<int>(chunk.size()));
    if (sent < 0) {
      Leave(client);
      return owed;
    }
    if (sent == 0) return owed;
    std::lock_guard<std::mutex> hold(lock_);
    client.unsent -= static_cast<size_t>(sent);
    size_t left = static_cast<size_t>(sent);
    while (left > 0) {
      const Frame& front = client.outbox.front();
      const size_t part = std::min(left, front.bytes->size() - client.sentOfFront);
      client.sentOfFront += part;
      left -= part;
      if (client.sentOfFront < front.bytes->size()) break;
      if (front.counted) client.outboxBytes -= front.bytes->size();
      else client.listQueued = false;
      client.outbox.pop_front();
      client.sentOfFront = 0;
    }
  }
  bool overflowed;
  size_t unread;
  {
    std::lock_guard<std::mutex> hold(lock_);
    overflowed = client.overflowed;
    unread = client.outboxBytes;
  }
  if (overflowed) {
    client.closed = true;  // its outbox is full: no bye would fit
    if (!client.closing)
      Log(2, "Pipe client " + std::to_string(client.id) + " dropped: " + std::to_string(unread) +
                 " bytes waited for it unread, its outbox is full");
  }
  return owed;
}

void PipeServer::Leave(Client& client) {
  client.closed = true;
  // A client already dropped or refused has had its line.
  if (!client.closing) Log(5, "Pipe client " + std::to_string(client.id) + " left");
}

void PipeServer::Drop(Client& client, const std::string& reason) {
  if (client.closing) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    client.greeted = false;
    client.closing = true;
    Queue(client, Frame{std::make_shared<const std::string>(EncodeBye(reason)), true});
  }
  client.closingSince = TickCount();
  Log(2, "Pipe client " + std::to_string(client.id) + " dropped: " + reason);
}

void PipeServer::LookAtDeadlines(Client& client, uint32_t now) {
  if (client.closing) {
    if (now - client.closingSince >= kByeMs) client.closed = true;
  } else if (!client.greeted && now - client.connectedAt >= config_.silenceMs) {
    Drop(client, "no hello within " + std::to_string(config_.silenceMs) + " ms");
  } else if (client.partial && now - client.partialSince >= config_.silenceMs) {
    Drop(client, "half a message and then nothing for " + std::to_string(config_.silenceMs) +
                     " ms");
  }
}

void PipeServer::TellLeaseNews(uint32_t now) {
  if (!leasesChanged_ || now - lastNews_ < config_.leaseListMs) return;
  leasesChanged_ = false;
  lastNews_ = now;
  auto news = std::make_shared<const std::string>(EncodeLeasesChanged());
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Client>& client : clients_) {
    if (!client->greeted || client->newsSent || client->leaseAsked) continue;
    client->newsSent = true;
    Queue(*client, Frame{news, true});
  }
}

void PipeServer::AnswerLeaseAsks(uint32_t now) {
  bool due = false;
  for (const std::unique_ptr<Client>& client : clients_)
    due = due || (client->greeted && client->leaseAsked && !client->listQueued);
  if (!due || (listedOnce_ && now - lastList_ < config_.leaseListMs)) return;
  listedOnce_ = true;
  lastList_ = now;
  const std::vector<PipeLeaseRow> rows =
      config_.leaseRows ? config_.leaseRows() : std::vector<PipeLeaseRow>();
  auto list = std::make_shared<const std::string>(EncodeLeaseList(rows));
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Client>& client : clients_) {
    if (!client->greeted || !client->leaseAsked || client->listQueued) continue;
    client->leaseAsked = false;
    client->listQueued = true;
    Queue(*client, Frame{list, false});
  }
}

void PipeServer::RemoveClosed() {
  std::vector<LocalPipe*> closing;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->closed) {
        closing.push_back((*it)->pipe);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (LocalPipe* pipe : closing) LocalPipeClose(pipe);
}
