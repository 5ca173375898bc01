#include "tftp/tftp_request_desk.h"

#include "base/event_log.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/transfer_sockets.h"
#include "tftp/tftp_packet.h"
#include "tftp/tftp_path.h"
#include "tftp/tftp_transfer.h"

namespace {

// What an IPv4 and a UDP header take of the MTU.
constexpr int kIpAndUdpHeaders = 28;
// A flood of refused requests from ever new ports holds no more ended
// clients than this; the oldest is let go first.
constexpr size_t kMostEndedClients = 1024;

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

void SendError(SocketHandle socket, const PacketOrigin& to, uint16_t code,
               const std::string& text) {
  uint8_t error[512];
  SocketSendTo(socket, error, WriteTftpError(error, code, text), to.address, to.port, nullptr);
}

bool SameClient(const PacketOrigin& one, const PacketOrigin& other) {
  return one.address == other.address && one.port == other.port;
}

bool Passed(uint32_t until, uint32_t now) { return static_cast<int32_t>(until - now) <= 0; }

void Refuse(const TftpDesk& desk, const PacketOrigin& from, const TftpRequest& request,
            bool nameRead, uint16_t code, const std::string& reason) {
  // Logged before the error leaves: a client that has its answer finds its
  // line in the log, before the line of whatever it asks next.
  if (nameRead)
    LogMessage(5, *desk.log, "TFTP request from %s for \"%s\" refused with error %u: %s",
               TftpClientText(from).c_str(), TftpNameText(request.name).c_str(), code,
               reason.c_str());
  else
    LogMessage(5, *desk.log, "TFTP request from %s refused with error %u: %s",
               TftpClientText(from).c_str(), code, reason.c_str());
  desk.ended->Remember(from, kTftpDefaultTimeoutMs);
  SendError(desk.socket, from, code, reason);
}

void RefuseBusy(const TftpDesk& desk, const PacketOrigin& from, const TftpRequest& request,
                int count) {
  LogMessage(2, *desk.log,
             "TFTP request from %s for \"%s\" refused: busy, %d transfers at once",
             TftpClientText(from).c_str(), TftpNameText(request.name).c_str(), count);
  desk.ended->Remember(from, kTftpDefaultTimeoutMs);
  SendError(desk.socket, from, kTftpNotDefined, "busy");
}

// The transfer from a port of its own, on terms that fit the link.
std::unique_ptr<TftpServedTransfer> Begin(const TftpDesk& desk, const PacketOrigin& from,
                                          const TftpRequest& request,
                                          const TftpOpenedFile& opened) {
  const SocketHandle own = UdpSocketOpen();
  if (own == kInvalidSocket || !SocketBind(own, TransferAddress(from.destination), 0)) {
    SocketClose(own);
    FileClose(opened.file);
    desk.running->Remove(from);
    Refuse(desk, from, request, true, kTftpNotDefined, "no port for the transfer");
    return nullptr;
  }
  const TftpTerms terms = NegotiateTftpTerms(request, opened.size, LargestBlock(from));
  auto transfer = std::make_unique<TftpServedTransfer>(own, from, request.name, opened, terms);
  transfer->LogBegun(*desk.log);
  transfer->transfer().Begin(TickCount());
  return transfer;
}

}  // namespace

TftpRunningClients::Admission TftpRunningClients::Admit(const PacketOrigin& client,
                                                        TftpWorker* worker, int limit,
                                                        int* count) {
  std::lock_guard<std::mutex> hold(mutex_);
  *count = static_cast<int>(running_.size());
  for (const Running& each : running_)
    if (SameClient(each.client, client)) return Admission::kRunning;
  if (*count >= limit) return Admission::kBusy;
  running_.push_back({client, worker});
  return Admission::kAdmitted;
}

TftpWorker* TftpRunningClients::WorkerOf(const PacketOrigin& client) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Running& each : running_)
    if (SameClient(each.client, client)) return each.worker;
  return nullptr;
}

void TftpRunningClients::Remove(const PacketOrigin& client) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (size_t i = 0; i < running_.size(); ++i) {
    if (!SameClient(running_[i].client, client)) continue;
    running_.erase(running_.begin() + static_cast<long>(i));
    return;
  }
}

void TftpEndedClients::Remember(const PacketOrigin& client, uint32_t milliseconds) {
  const uint32_t now = TickCount();
  std::lock_guard<std::mutex> hold(mutex_);
  for (size_t i = 0; i < ended_.size();) {
    if (Passed(ended_[i].until, now) || SameClient(ended_[i].client, client))
      ended_.erase(ended_.begin() + static_cast<long>(i));
    else
      ++i;
  }
  if (ended_.size() == kMostEndedClients) ended_.erase(ended_.begin());
  ended_.push_back({client, now + milliseconds});
}

bool TftpEndedClients::Holds(const PacketOrigin& client) const {
  const uint32_t now = TickCount();
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Ended& each : ended_)
    if (SameClient(each.client, client)) return !Passed(each.until, now);
  return false;
}

std::unique_ptr<TftpServedTransfer> TakeTftpRequest(const TftpDesk& desk, TftpWorker* worker,
                                                    const PacketOrigin& from,
                                                    const uint8_t* data, int length) {
  if (!IsTftpRequest(data, length) && desk.ended->Holds(from)) return nullptr;
  TftpRequest request;
  const TftpRequestReading reading = ReadTftpRequest(data, length, &request);
  if (reading.outcome == TftpRequestReading::kDropped) return nullptr;
  if (reading.outcome == TftpRequestReading::kRefused) {
    Refuse(desk, from, request, reading.nameRead, reading.code, reading.reason);
    return nullptr;
  }
  // A client that asks again from the same port before the first answer
  // came is answered by the transfer already running (its resend), not
  // by a second one.
  int count = 0;
  switch (desk.running->Admit(from, worker, desk.transfers, &count)) {
    case TftpRunningClients::Admission::kRunning:
      return nullptr;
    case TftpRunningClients::Admission::kBusy:
      RefuseBusy(desk, from, request, count);
      return nullptr;
    case TftpRunningClients::Admission::kAdmitted:
      break;
  }
  const TftpOpenedFile opened = OpenTftpFile(desk.root, request.name);
  if (opened.file == kInvalidFile) {
    desk.running->Remove(from);
    Refuse(desk, from, request, true, opened.code, opened.reason);
    return nullptr;
  }
  return Begin(desk, from, request, opened);
}
