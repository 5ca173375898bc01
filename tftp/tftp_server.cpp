#include "tftp/tftp_server.h"

#include <memory>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "platform/transfer_sockets.h"
#include "tftp/tftp_packet.h"
#include "tftp/tftp_path.h"
#include "tftp/tftp_source.h"
#include "tftp/tftp_transfer.h"

namespace {

// A request is far shorter; a longer datagram fails its receive and is
// dropped.
constexpr int kRequestRoom = 2048;
// What an IPv4 and a UDP header take of the MTU.
constexpr int kIpAndUdpHeaders = 28;

std::string ClientText(const PacketOrigin& client) {
  return std::string(FormatAddress(client.address).text) + ":" + std::to_string(client.port);
}

// A client's name as the log shows it: escaped, so that it cannot forge a
// line.
std::string NameText(const std::string& name) {
  char cut[kTftpLongestName + 1];
  CopyText(cut, sizeof cut, name.c_str());
  char escaped[EscapedTextSize(kTftpLongestName)];
  CopyEscapedText(escaped, sizeof escaped, cut);
  return escaped;
}

// The largest block one datagram carries over the interface the request
// came by; every block size where the MTU is unknown.
uint32_t LargestBlock(const PacketOrigin& client) {
  const int mtu = InterfaceMtu(client.interfaceIndex);
  const int room = mtu - kIpAndUdpHeaders - kTftpHeaderSize;
  if (mtu <= 0 || room >= static_cast<int>(kTftpLargestBlockSize)) return kTftpLargestBlockSize;
  return room < static_cast<int>(kTftpSmallestBlockSize) ? kTftpSmallestBlockSize
                                                          : static_cast<uint32_t>(room);
}

// The address a transfer sends from: the one its request was sent to, so
// that on a host of several addresses the client hears its blocks from the
// address it asked (some PXE ROMs drop them from any other). A request sent
// to a broadcast or multicast address, or to one not told, is answered
// from the address the system picks (0).
uint32_t TransferAddress(uint32_t destination) {
  const uint32_t host = NetToHost(destination);
  if (host == 0 || host == 0xFFFFFFFF || (host >> 28) == 0xE) return 0;
  for (const HostInterface& each : HostInterfaces())
    for (const InterfaceAddress& own : each.addresses)
      if (IsSubnetEdge(destination, own.address, own.mask)) return 0;
  return destination;
}

// One transfer with its own socket (so its own port), its open file and
// its state.
class Transfer : public TftpSink {
 public:
  Transfer(SocketHandle socket, const PacketOrigin& client, const std::string& name,
           const TftpOpenedFile& opened, const TftpTerms& terms)
      : socket_(socket),
        client_(client),
        name_(name),
        size_(opened.size),
        terms_(terms),
        source_(opened.file),
        transfer_(source_, *this, opened.size, terms),
        begunAt_(TickCount()) {}
  ~Transfer() override { SocketClose(socket_); }

  void Send(const uint8_t* data, int length) override {
    SocketSendTo(socket_, data, length, client_.address, client_.port, nullptr);
  }

  SocketHandle socket() const { return socket_; }
  TftpTransfer& transfer() { return transfer_; }
  bool IsFor(const PacketOrigin& client) const {
    return client.address == client_.address && client.port == client_.port;
  }

  void LogBegun(OperatorWindow& window) const {
    LogMessage(5, window, "TFTP sending \"%s\" to %s: %llu bytes, block size %u, window %u%s",
               NameText(name_).c_str(), ClientText(client_).c_str(),
               static_cast<unsigned long long>(size_), terms_.blockSize, terms_.window,
               terms_.netascii ? " (netascii)" : "");
  }

  void LogEnd(OperatorWindow& window) const {
    if (transfer_.state() == TftpTransfer::State::kFailed) {
      LogMessage(1, window, "TFTP sending \"%s\" to %s failed: %s", NameText(name_).c_str(),
                 ClientText(client_).c_str(), transfer_.failure().c_str());
      return;
    }
    const uint32_t ms = TickCount() - begunAt_;
    const uint64_t bytes = transfer_.bytesDone();
    LogMessage(5, window, "TFTP sent \"%s\" to %s: %llu bytes in %u.%03u s, %llu bytes/s",
               NameText(name_).c_str(), ClientText(client_).c_str(),
               static_cast<unsigned long long>(bytes), ms / 1000, ms % 1000,
               static_cast<unsigned long long>(bytes * 1000 / (ms > 0 ? ms : 1)));
  }

  // A datagram on the transfer's port: from the client it goes to the
  // transfer; from anyone else it is answered with error 5, and the
  // transfer goes on.
  void TakeDatagram(uint8_t* buffer, int room) {
    PacketOrigin from;
    const int length = SocketReceive(socket_, buffer, room, &from);
    if (length < 0) return;
    if (!IsFor(from)) {
      uint8_t error[512];
      SocketSendTo(socket_, error, WriteTftpError(error, kTftpUnknownTransfer,
                                                  "unknown transfer ID"),
                   from.address, from.port, nullptr);
      return;
    }
    transfer_.Receive(buffer, length, TickCount());
  }

 private:
  SocketHandle socket_;
  PacketOrigin client_;
  std::string name_;
  uint64_t size_;
  TftpTerms terms_;
  OpenFileSource source_;
  TftpTransfer transfer_;
  uint32_t begunAt_;
};

void SendError(SocketHandle socket, const PacketOrigin& to, uint16_t code,
               const std::string& text) {
  uint8_t error[512];
  SocketSendTo(socket, error, WriteTftpError(error, code, text), to.address, to.port, nullptr);
}

// The thread's state: the server's socket, the transfers that run, and
// one buffer for every datagram received.
struct TftpServerLoop {
  TftpServerConfig config;
  SocketHandle socket;
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kTftpLargestDatagram);

  void Refuse(const PacketOrigin& from, const TftpRequest& request, bool nameRead,
              uint16_t code, const std::string& reason) {
    SendError(socket, from, code, reason);
    if (nameRead)
      LogMessage(5, *config.window, "TFTP request from %s for \"%s\" refused with error %u: %s",
                 ClientText(from).c_str(), NameText(request.name).c_str(), code, reason.c_str());
    else
      LogMessage(5, *config.window, "TFTP request from %s refused with error %u: %s",
                 ClientText(from).c_str(), code, reason.c_str());
  }

  void TakeRequest() {
    PacketOrigin from;
    const int length = SocketReceive(socket, buffer.data(), kRequestRoom, &from);
    if (length < 0 || from.port == 0) return;
    TftpRequest request;
    const TftpRequestReading reading = ReadTftpRequest(buffer.data(), length, &request);
    if (reading.outcome == TftpRequestReading::kDropped) return;
    if (reading.outcome == TftpRequestReading::kRefused) {
      Refuse(from, request, reading.nameRead, reading.code, reading.reason);
      return;
    }
    // A client that asks again from the same port before the first answer
    // came is answered by the transfer already running (its resend), not
    // by a second one.
    if (Serves(from)) return;
    if (static_cast<int>(transfers.size()) >= config.transfers) {
      RefuseBusy(from, request);
      return;
    }
    const TftpOpenedFile opened = OpenTftpFile(config.root, request.name);
    if (opened.file == kInvalidFile) {
      Refuse(from, request, true, opened.code, opened.reason);
      return;
    }
    Begin(from, request, opened);
  }

  bool Serves(const PacketOrigin& client) const {
    for (const auto& transfer : transfers)
      if (transfer->IsFor(client)) return true;
    return false;
  }

  void RefuseBusy(const PacketOrigin& from, const TftpRequest& request) {
    SendError(socket, from, kTftpNotDefined, "busy");
    LogMessage(2, *config.window, "TFTP request from %s for \"%s\" refused: busy, %d transfers at once",
               ClientText(from).c_str(), NameText(request.name).c_str(),
               static_cast<int>(transfers.size()));
  }

  // The transfer from a port of its own, on terms that fit the link.
  void Begin(const PacketOrigin& from, const TftpRequest& request, const TftpOpenedFile& opened) {
    const SocketHandle own = UdpSocketOpen();
    if (own == kInvalidSocket || !SocketBind(own, TransferAddress(from.destination), 0)) {
      SocketClose(own);
      FileClose(opened.file);
      Refuse(from, request, true, kTftpNotDefined, "no port for the transfer");
      return;
    }
    const TftpTerms terms = NegotiateTftpTerms(request, opened.size, LargestBlock(from));
    transfers.push_back(std::make_unique<Transfer>(own, from, request.name, opened, terms));
    transfers.back()->LogBegun(*config.window);
    transfers.back()->transfer().Begin(TickCount());
  }

  // Resends what is due, and ends the transfers that are over.
  void TickTransfers() {
    const uint32_t now = TickCount();
    for (size_t i = 0; i < transfers.size();) {
      TftpTransfer& transfer = transfers[i]->transfer();
      transfer.Tick(now);
      if (transfer.state() == TftpTransfer::State::kRunning) {
        ++i;
        continue;
      }
      transfers[i]->LogEnd(*config.window);
      transfers.erase(transfers.begin() + static_cast<long>(i));
    }
  }

  uint32_t MsUntilDue() const {
    const uint32_t now = TickCount();
    uint32_t wait = kWaitForever;
    for (const auto& transfer : transfers) {
      const uint32_t due = transfer->transfer().MsUntilDue(now);
      if (due < wait) wait = due;
    }
    return wait;
  }
};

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
  try {
    thread_ = std::thread(&TftpServer::Run, this);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TftpServer::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char nudge = 0;
    SocketSendTo(wake_, &nudge, 1, ParseAddress("127.0.0.1"), SocketLocalPort(wake_), nullptr);
    thread_.join();
  }
  SocketClose(socket_);
  SocketClose(wake_);
  socket_ = wake_ = kInvalidSocket;
}

void TftpServer::Run() {
  TftpServerLoop loop{config_, socket_, {}};
  std::vector<SocketHandle> sockets;
  std::unique_ptr<bool[]> ready;
  while (!stopping_) {
    // The console host holds a thread's lines until it flushes.
    config_.window->FlushLog();
    sockets.assign({socket_, wake_});
    for (const auto& transfer : loop.transfers) sockets.push_back(transfer->socket());
    ready.reset(new bool[sockets.size()]());
    const int count = SocketsWaitReadable(sockets.data(), static_cast<int>(sockets.size()),
                                          loop.MsUntilDue(), ready.get());
    if (stopping_) break;
    if (count < 0) {
      SleepMs(100);  // a failing wait must not spin
      continue;
    }
    for (size_t i = 2; i < sockets.size(); ++i)
      if (ready[i]) loop.transfers[i - 2]->TakeDatagram(loop.buffer.data(), kTftpLargestDatagram);
    loop.TickTransfers();
    if (ready[0]) loop.TakeRequest();
    if (ready[1]) SocketReceive(wake_, loop.buffer.data(), kRequestRoom, nullptr);
  }
  config_.window->FlushLog();
}
