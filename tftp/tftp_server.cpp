#include "tftp/tftp_server.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/transfer_sockets.h"

namespace {

// A request is far shorter; a longer datagram fails its receive and is
// dropped.
constexpr int kRequestRoom = 2048;

int WorkerCount(int transfers) {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, std::min({hardware, kTftpMostWorkers, transfers}));
}

}  // namespace

TftpServer::~TftpServer() { Stop(); }

bool TftpServer::Open(uint32_t address, uint16_t port) {
  socket_ = UdpSocketOpen();
  if (socket_ == kInvalidSocket) return false;
  // The arrival interface tells the MTU that caps the block size, the
  // destination the address a transfer sends from.
  SocketEnablePacketInfo(socket_);
  wake_ = UdpSocketOpen();
  if (SocketBind(socket_, address, port) && wake_ != kInvalidSocket &&
      SocketBind(wake_, ParseAddress("127.0.0.1"), 0))
    return true;
  const int error = LastSocketError();
  SocketClose(socket_);
  SocketClose(wake_);
  socket_ = wake_ = kInvalidSocket;
  SetLastSocketError(error);
  return false;
}

uint16_t TftpServer::Port() const { return SocketLocalPort(socket_); }

bool TftpServer::Start(const TftpServerConfig& config) {
  config_ = config;
  if (config_.transfers < 1 || config_.transfers > kTftpMostTransfers)
    config_.transfers = kTftpMostTransfers;
  for (int i = 0; i < WorkerCount(config_.transfers); ++i) {
    workers_.push_back(std::make_unique<TftpWorker>(TftpDesk{
        config_.root, config_.transfers, config_.log, socket_, &running_, &ended_}));
    if (!workers_.back()->Start()) {
      workers_.clear();
      return false;
    }
  }
  try {
    thread_ = std::thread(&TftpServer::Run, this);
  } catch (const std::exception&) {
    workers_.clear();
    return false;
  }
  return true;
}

// The listening thread first, so that no transfer is handed over to a
// worker that has ended.
void TftpServer::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char nudge = 0;
    SocketSendTo(wake_, &nudge, 1, ParseAddress("127.0.0.1"), SocketLocalPort(wake_), nullptr);
    thread_.join();
  }
  workers_.clear();
  SocketClose(socket_);
  SocketClose(wake_);
  socket_ = wake_ = kInvalidSocket;
}

// A request from a client whose transfer runs goes to the worker that
// runs it, which takes what waits on the transfer's port first (the
// client's last acknowledgement before it asks anew); any other to the
// least loaded worker.
TftpWorker& TftpServer::WorkerFor(const PacketOrigin& client) const {
  TftpWorker* running = running_.WorkerOf(client);
  if (running != nullptr) return *running;
  return **std::min_element(workers_.begin(), workers_.end(),
                            [](const std::unique_ptr<TftpWorker>& one,
                               const std::unique_ptr<TftpWorker>& other) {
                              return one->Load() < other->Load();
                            });
}

void TftpServer::Run() {
  std::vector<uint8_t> buffer(kRequestRoom);
  const SocketHandle sockets[] = {socket_, wake_};
  bool ready[2];
  while (!stopping_) {
    const int count = SocketsWaitReadable(sockets, 2, kWaitForever, ready);
    if (stopping_) break;
    if (count < 0) {
      SleepMs(100);  // a failing wait must not spin
      continue;
    }
    if (ready[0]) {
      PacketOrigin from;
      const int length = SocketReceive(socket_, buffer.data(), kRequestRoom, &from);
      if (length >= 0 && from.port != 0)
        WorkerFor(from).Hand(from, buffer.data(), length);
    }
    if (ready[1]) SocketReceive(wake_, buffer.data(), kRequestRoom, nullptr);
  }
}
