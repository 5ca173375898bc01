#include "tftp/tftp_worker.h"

#include "base/text.h"
#include "platform/clock.h"
#include "platform/transfer_sockets.h"
#include "tftp/tftp_packet.h"

namespace {

// The most ended ports a worker keeps open; a new one closes the oldest.
constexpr size_t kMostEndedPorts = 32;

}  // namespace

TftpWorker::TftpWorker(const TftpDesk& desk) : desk_(desk), buffer_(kTftpLargestDatagram) {}

TftpWorker::~TftpWorker() { Stop(); }

bool TftpWorker::Start() {
  wake_ = UdpSocketOpen();
  if (wake_ == kInvalidSocket || !SocketBind(wake_, ParseAddress("127.0.0.1"), 0)) return false;
  try {
    thread_ = std::thread(&TftpWorker::Run, this);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TftpWorker::Hand(const PacketOrigin& from, const uint8_t* data, int length) {
  ++load_;
  {
    std::lock_guard<std::mutex> hold(handedMutex_);
    handed_.push_back({from, std::vector<uint8_t>(data, data + length)});
  }
  Wake();
}

void TftpWorker::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    Wake();
    thread_.join();
  }
  transfers_.clear();
  for (const EndedPort& ended : endedPorts_) SocketClose(ended.socket);
  endedPorts_.clear();
  handed_.clear();
  SocketClose(wake_);
  wake_ = kInvalidSocket;
}

void TftpWorker::Wake() {
  const char nudge = 0;
  SocketSendTo(wake_, &nudge, 1, ParseAddress("127.0.0.1"), SocketLocalPort(wake_), nullptr);
}

// Each request handed over since the last time: one that begins a
// transfer adds to the load until the transfer ends; any other leaves it.
void TftpWorker::JudgeHanded() {
  std::vector<Handed> handed;
  {
    std::lock_guard<std::mutex> hold(handedMutex_);
    handed.swap(handed_);
  }
  for (const Handed& each : handed) {
    TakeWaitingFor(each.from);
    auto transfer = TakeTftpRequest(desk_, this, each.from, each.datagram.data(),
                                    static_cast<int>(each.datagram.size()));
    if (transfer != nullptr)
      transfers_.push_back(std::move(transfer));
    else
      --load_;
  }
}

// Before a client's request is judged, what waits on the port of its
// transfer here: the last acknowledgement that ends it may be queued there
// still, and the client then asks anew rightly. Bounded, so that a flood
// on the port cannot hold the thread here.
void TftpWorker::TakeWaitingFor(const PacketOrigin& client) {
  constexpr int kMostTaken = 64;
  for (const auto& transfer : transfers_) {
    if (!transfer->IsFor(client)) continue;
    for (int taken = 0; taken < kMostTaken && SocketWaitReadable(transfer->socket(), 0) == 1;
         ++taken)
      transfer->TakeDatagram(buffer_.data(), kTftpLargestDatagram);
    TickTransfers();
    return;
  }
}

// Resends what is due, and ends the transfers that are over.
void TftpWorker::TickTransfers() {
  const uint32_t now = TickCount();
  for (size_t i = 0; i < transfers_.size();) {
    TftpTransfer& transfer = transfers_[i]->transfer();
    transfer.Tick(now);
    if (transfer.state() == TftpTransfer::State::kRunning)
      ++i;
    else
      EndTransfer(i);
  }
  CloseEndedPorts(now);
}

// The client is held as ended before it leaves the running ones, so that
// no worker takes what it still sends to the server's port for a request.
// Its slot is free; its port stays open for one timeout.
void TftpWorker::EndTransfer(size_t index) {
  TftpServedTransfer& served = *transfers_[index];
  served.LogEnd(*desk_.log);
  desk_.ended->Remember(served.client(), served.timeoutMs());
  desk_.running->Remove(served.client());
  if (endedPorts_.size() == kMostEndedPorts) {
    SocketClose(endedPorts_.front().socket);
    endedPorts_.erase(endedPorts_.begin());
  }
  endedPorts_.push_back({served.ReleaseSocket(), TickCount() + served.timeoutMs()});
  transfers_.erase(transfers_.begin() + static_cast<long>(index));
  --load_;
}

void TftpWorker::CloseEndedPorts(uint32_t now) {
  for (size_t i = 0; i < endedPorts_.size();) {
    if (static_cast<int32_t>(endedPorts_[i].until - now) > 0) {
      ++i;
      continue;
    }
    SocketClose(endedPorts_[i].socket);
    endedPorts_.erase(endedPorts_.begin() + static_cast<long>(i));
  }
}

uint32_t TftpWorker::MsUntilDue() const {
  const uint32_t now = TickCount();
  uint32_t wait = kWaitForever;
  for (const auto& transfer : transfers_) {
    const uint32_t due = transfer->transfer().MsUntilDue(now);
    if (due < wait) wait = due;
  }
  for (const EndedPort& ended : endedPorts_) {
    const int32_t left = static_cast<int32_t>(ended.until - now);
    const uint32_t due = left > 0 ? static_cast<uint32_t>(left) : 0;
    if (due < wait) wait = due;
  }
  return wait;
}

bool TftpWorker::AnyAnswersSoon() const {
  for (const auto& transfer : transfers_)
    if (transfer->AnswersSoon()) return true;
  return false;
}

void TftpWorker::Run() {
  std::vector<SocketHandle> sockets;
  std::unique_ptr<bool[]> ready;
  size_t readyRoom = 0;
  while (!stopping_) {
    // The console host holds a thread's lines until it flushes.
    desk_.log->FlushLog();
    sockets.assign({wake_});
    for (const auto& transfer : transfers_) sockets.push_back(transfer->socket());
    for (const EndedPort& ended : endedPorts_) sockets.push_back(ended.socket);
    if (sockets.size() > readyRoom) {
      readyRoom = sockets.size();
      ready.reset(new bool[readyRoom]);
    }
    const int waited = static_cast<int>(sockets.size());
    int count = AnyAnswersSoon() ? SocketsSpinReadable(sockets.data(), waited,
                                                       kTftpSpinMicroseconds, ready.get())
                                 : 0;
    if (count == 0) count = SocketsWaitReadable(sockets.data(), waited, MsUntilDue(), ready.get());
    if (stopping_) break;
    if (count < 0) {
      SleepMs(100);  // a failing wait must not spin
      continue;
    }
    const size_t running = transfers_.size();
    for (size_t i = 1; i < sockets.size(); ++i) {
      if (!ready[i]) continue;
      if (i <= running)
        transfers_[i - 1]->TakeDatagram(buffer_.data(), kTftpLargestDatagram);
      else
        SocketReceive(sockets[i], buffer_.data(), kTftpLargestDatagram, nullptr);
    }
    TickTransfers();
    if (ready[0]) SocketReceive(wake_, buffer_.data(), static_cast<int>(buffer_.size()), nullptr);
    JudgeHanded();
  }
  desk_.log->FlushLog();
}
