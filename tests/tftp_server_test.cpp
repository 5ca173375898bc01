#include "tftp/tftp_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/transfer_sockets.h"
#include "tests/recording_window.h"
#include "tftp/tftp_packet.h"
#include "tftp/tftp_path.h"
#include "tftp/tftp_served_transfer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const uint32_t kLoopback = HostToNet(0x7F000001);
// Another loopback address: the system sends from 127.0.0.1 to a client
// there unless a socket is bound to this one.
const uint32_t kSecondLoopback = HostToNet(0x7F000002);

Bytes Request(uint16_t opcode, const std::vector<std::string>& fields) {
  Bytes bytes = {0, static_cast<uint8_t>(opcode)};
  for (const std::string& field : fields) {
    bytes.insert(bytes.end(), field.begin(), field.end());
    bytes.push_back(0);
  }
  return bytes;
}

Bytes Ack(uint16_t block) {
  return {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

Bytes Error(uint16_t code, const std::string& text) {
  Bytes error = {0, 5, 0, static_cast<uint8_t>(code)};
  error.insert(error.end(), text.begin(), text.end());
  error.push_back(0);
  return error;
}

// A client on a loopback port of its own.
struct Client {
  Client() {
    socket = UdpSocketOpen();
    SocketBind(socket, kLoopback, 0);
  }
  ~Client() { SocketClose(socket); }
  void SendTo(uint16_t port, const Bytes& datagram, uint32_t address = kLoopback) const {
    SocketSendTo(socket, datagram.data(), static_cast<int>(datagram.size()), address, port,
                 nullptr);
  }
  // The next datagram within two seconds, and the port and address it came
  // from; empty when none came.
  Bytes Receive(uint16_t* from = nullptr, uint32_t* fromAddress = nullptr) const {
    if (SocketWaitReadable(socket, 2000) != 1) return {};
    Bytes buffer(70000);
    PacketOrigin origin;
    const int length = SocketReceive(socket, buffer.data(), static_cast<int>(buffer.size()),
                                     &origin);
    if (length < 0) return {};
    if (from != nullptr) *from = origin.port;
    if (fromAddress != nullptr) *fromAddress = origin.address;
    buffer.resize(static_cast<size_t>(length));
    return buffer;
  }
  SocketHandle socket;
};

class TftpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SocketsStart());
    folder_ = fs::temp_directory_path() / ("pelmora-tftp-server-" +
                                           std::to_string(CurrentThreadId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "root");
    std::ofstream(folder_ / "secret.txt") << "secret";
    file_.assign(1300, 'x');
    for (size_t i = 0; i < file_.size(); ++i) file_[i] = static_cast<char>(i * 13);
    std::ofstream(folder_ / "root" / "boot.0", std::ios::binary) << file_;
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(folder_);
    SocketsStop();
  }

  void Start(int transfers, uint32_t address = kLoopback) {
    ASSERT_TRUE(server_.Open(address, 0));
    port_ = server_.Port();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(server_.Start({(folder_ / "root").string(), transfers, &window_}));
  }

  // Whether a line that starts so is logged within two seconds: a worker
  // thread logs a transfer's end on its own time.
  bool LineComes(const std::string& start) const {
    for (int waited = 0; waited < 2000; waited += 10) {
      if (window_.LoggedLineStarting(start)) return true;
      SleepMs(10);
    }
    return false;
  }

  // The log, once the server's threads have ended.
  std::vector<std::string> StoppedLog() {
    server_.Stop();
    return window_.lines;
  }

  fs::path folder_;
  std::string file_;
  TftpServer server_;
  RecordingWindow window_;
  uint16_t port_ = 0;
};

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.compare(0, start.size(), start) == 0) return true;
  return false;
}

// The file goes from a port of the transfer's own, block by block.
TEST_F(TftpServerTest, AFileGoesFromAPortOfItsOwn) {
  Start(64);
  Client client;
  client.SendTo(port_, Request(1, {"boot.0", "octet", "blksize", "1000", "tsize", "0"}));
  uint16_t from = 0;
  const Bytes ack = client.Receive(&from);
  ASSERT_EQ(ack, Request(6, {"blksize", "1000", "tsize", "1300"}));
  EXPECT_NE(from, port_);
  std::string got;
  for (uint16_t block = 0; got.size() < file_.size() || block < 2;) {
    client.SendTo(from, Ack(block));
    uint16_t dataFrom = 0;
    const Bytes data = client.Receive(&dataFrom);
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ(dataFrom, from);
    EXPECT_EQ(data[1], 3);
    block = static_cast<uint16_t>(data[2] << 8 | data[3]);
    got.append(data.begin() + 4, data.end());
  }
  client.SendTo(from, Ack(2));
  EXPECT_EQ(got, file_);
  const std::string client_text = "127.0.0.1:" + std::to_string(SocketLocalPort(client.socket));
  EXPECT_TRUE(LineComes("TFTP sent \"boot.0\" to " + client_text + ": 1300 bytes in "));
  const std::vector<std::string> log = StoppedLog();
  EXPECT_TRUE(HasLineStarting(log, "TFTP sending \"boot.0\" to " + client_text +
                                       ": 1300 bytes, block size 1000, window 1"));
}

// Whether a datagram sent by a socket bound to 127.0.0.2 comes from
// there. Wine 8 sends it from 127.0.0.1: it binds a datagram socket to
// every address and leaves the source to the route.
bool SendsFromTheBoundAddress() {
  Client receiver;
  const SocketHandle bound = UdpSocketOpen();
  SocketBind(bound, kSecondLoopback, 0);
  SocketSendTo(bound, "x", 1, kLoopback, SocketLocalPort(receiver.socket), nullptr);
  SocketClose(bound);
  uint32_t from = 0;
  return !receiver.Receive(nullptr, &from).empty() && from == kSecondLoopback;
}

// Every block comes from the address the request was sent to, which is
// not the one the system would choose to reach the client.
TEST_F(TftpServerTest, ATransferSendsFromTheAddressItsRequestWasSentTo) {
  if (!SendsFromTheBoundAddress())
    GTEST_SKIP() << "this system sends from another address than the one a socket is bound to";
  Start(64, kSecondLoopback);
  Client client;
  client.SendTo(port_, Request(1, {"boot.0", "octet"}), kSecondLoopback);
  std::string got;
  for (uint16_t block = 1; block <= 3; ++block) {
    uint16_t from = 0;
    uint32_t fromAddress = 0;
    const Bytes data = client.Receive(&from, &fromAddress);
    ASSERT_GE(data.size(), 4u) << "block " << block;
    EXPECT_EQ(data[1], 3);  // DATA
    EXPECT_STREQ(FormatAddress(fromAddress).text, "127.0.0.2") << "block " << block;
    got.append(data.begin() + 4, data.end());
    client.SendTo(from, Ack(block), kSecondLoopback);
  }
  EXPECT_EQ(got, file_);
}

// A datagram to a transfer's port from another port gets error 5, and the
// transfer goes on.
TEST_F(TftpServerTest, AStrangerOnATransfersPortGetsErrorFive) {
  Start(64);
  Client client, stranger;
  client.SendTo(port_, Request(1, {"boot.0", "octet"}));
  uint16_t from = 0;
  ASSERT_EQ(client.Receive(&from).size(), 516u);
  stranger.SendTo(from, Ack(1));
  EXPECT_EQ(stranger.Receive(), Error(5, "unknown transfer ID"));
  client.SendTo(from, Ack(1));
  const Bytes second = client.Receive();
  ASSERT_EQ(second.size(), 516u);
  EXPECT_EQ(second[3], 2);
}

// Requests the server does not serve are answered from its own port, and
// nothing is written.
TEST_F(TftpServerTest, RefusedRequestsGetTheirErrorAndAreLogged) {
  Start(64);
  Client client;
  const std::string client_text = "127.0.0.1:" + std::to_string(SocketLocalPort(client.socket));
  struct Case {
    Bytes request;
    Bytes reply;
    std::string line;
  };
  const Case cases[] = {
      {Request(2, {"new.bin", "octet"}),
       Error(2, "a write request: this server only sends files"),
       "TFTP request from " + client_text +
           " refused with error 2: a write request: this server only sends files"},
      {Request(1, {"../secret.txt", "octet"}), Error(2, "\"..\" in the name"),
       "TFTP request from " + client_text +
           " for \"../secret.txt\" refused with error 2: \"..\" in the name"},
      {Request(1, {"a\nforged line", "octet"}), Error(1, "no such file"),
       "TFTP request from " + client_text +
           " for \"a\\x0Aforged line\" refused with error 1: no such file"},
      {Request(1, {"boot.0", "octet", "windowsize", "65"}),
       Error(8, "option windowsize 65 is not from 1 to 64"),
       "TFTP request from " + client_text +
           " for \"boot.0\" refused with error 8: option windowsize 65 is not from 1 to 64"},
  };
  for (const Case& c : cases) {
    client.SendTo(port_, c.request);
    uint16_t from = 0;
    EXPECT_EQ(client.Receive(&from), c.reply);
    EXPECT_EQ(from, port_);
  }
  // An error packet is never answered.
  client.SendTo(port_, Error(0, "x"));
  EXPECT_TRUE(client.Receive().empty());
  EXPECT_FALSE(fs::exists(folder_ / "root" / "new.bin"));
  const std::vector<std::string> log = StoppedLog();
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.line);
  EXPECT_EQ(log, expected);
}

// Beyond the limit a request gets "busy"; a slot is free again once its
// transfer has ended.
TEST_F(TftpServerTest, ARequestBeyondTheLimitIsBusy) {
  Start(1);
  Client first, second;
  first.SendTo(port_, Request(1, {"boot.0", "octet"}));
  uint16_t from = 0;
  ASSERT_EQ(first.Receive(&from).size(), 516u);
  second.SendTo(port_, Request(1, {"boot.0", "octet"}));
  EXPECT_EQ(second.Receive(), Error(0, "busy"));
  // The client's answer to the refusal gets none.
  second.SendTo(port_, Ack(0));
  EXPECT_EQ(SocketWaitReadable(second.socket, 300), 0);
  first.SendTo(from, Error(0, "enough"));
  for (int attempt = 0; attempt < 20; ++attempt) {
    second.SendTo(port_, Request(1, {"boot.0", "octet"}));
    const Bytes reply = second.Receive();
    if (reply.size() == 516u) break;
    ASSERT_EQ(reply, Error(0, "busy"));
    SleepMs(50);
  }
  const std::vector<std::string> log = StoppedLog();
  const std::string first_text = "127.0.0.1:" + std::to_string(SocketLocalPort(first.socket));
  const std::string second_text = "127.0.0.1:" + std::to_string(SocketLocalPort(second.socket));
  EXPECT_TRUE(HasLineStarting(log, "TFTP request from " + second_text +
                                       " for \"boot.0\" refused: busy, 1 transfers at once"));
  EXPECT_TRUE(HasLineStarting(log, "TFTP sending \"boot.0\" to " + first_text +
                                       " failed: the client ended it with error 0: enough"));
  EXPECT_TRUE(HasLineStarting(log, "TFTP sending \"boot.0\" to " + second_text + ": 1300 bytes"));
}

// The log's lines about one client, in their order.
std::vector<std::string> LinesAbout(const std::vector<std::string>& lines,
                                    const std::string& client) {
  std::vector<std::string> about;
  for (const std::string& line : lines)
    if (line.find(client + ":") != std::string::npos ||
        line.find(client + " ") != std::string::npos)
      about.push_back(line);
  return about;
}

// What a client still sends once its request was refused or its transfer
// ended belongs to that transfer: at the server's port and at the
// transfer's it gets no answer and no line. A new request from the same
// port is served.
TEST_F(TftpServerTest, WhatComesAfterARefusalOrAnEndIsDropped) {
  std::ofstream(folder_ / "root" / "small.txt") << "small";
  std::ofstream(folder_ / "root" / "again.txt") << "again";
  std::ofstream(folder_ / "root" / "shrinks.bin", std::ios::binary) << file_;
  Start(64);
  struct Ended {
    uint16_t port;  // the transfer's; 0 when refused
    uint16_t lastBlock;
  };
  struct Case {
    const char* what;
    // Brings the client's request to its refusal or its end.
    std::function<Ended(const Client&)> end;
    std::vector<std::string> lines;  // how the client's first lines begin
  };
  const Case cases[] = {
      {"refused",
       [&](const Client& client) {
         client.SendTo(port_, Request(1, {"missing.bin", "octet"}));
         EXPECT_EQ(client.Receive(), Error(1, "no such file"));
         return Ended{0, 0};
       },
       {"TFTP request from CLIENT for \"missing.bin\" refused with error 1: no such file"}},
      {"done",
       [&](const Client& client) {
         client.SendTo(port_, Request(1, {"small.txt", "octet"}));
         uint16_t from = 0;
         EXPECT_EQ(client.Receive(&from), (Bytes{0, 3, 0, 1, 's', 'm', 'a', 'l', 'l'}));
         client.SendTo(from, Ack(1));
         return Ended{from, 1};
       },
       {"TFTP sending \"small.txt\" to CLIENT: 5 bytes",
        "TFTP sent \"small.txt\" to CLIENT: 5 bytes"}},
      {"ended by the client",
       [&](const Client& client) {
         client.SendTo(port_, Request(1, {"boot.0", "octet"}));
         uint16_t from = 0;
         EXPECT_EQ(client.Receive(&from).size(), 516u);
         client.SendTo(from, Error(0, "enough"));
         return Ended{from, 1};
       },
       {"TFTP sending \"boot.0\" to CLIENT: 1300 bytes",
        "TFTP sending \"boot.0\" to CLIENT failed: the client ended it with error 0: enough"}},
      {"ended by the server's error",
       [&](const Client& client) {
         client.SendTo(port_, Request(1, {"shrinks.bin", "octet"}));
         uint16_t from = 0;
         EXPECT_EQ(client.Receive(&from).size(), 516u);
         fs::resize_file(folder_ / "root" / "shrinks.bin", 100);
         client.SendTo(from, Ack(1));
         EXPECT_EQ(client.Receive(), Error(0, "the file shrank during the transfer"));
         return Ended{from, 1};
       },
       {"TFTP sending \"shrinks.bin\" to CLIENT: 1300 bytes",
        "TFTP sending \"shrinks.bin\" to CLIENT failed: the file shrank during the transfer"}},
  };
  std::vector<std::string> clients;
  for (const Case& c : cases) {
    Client client;
    const std::string text = "127.0.0.1:" + std::to_string(SocketLocalPort(client.socket));
    clients.push_back(text);
    const Ended ended = c.end(client);
    // The client's answer to an error, its acknowledgements again, a
    // block of its own: at the server's port and at the transfer's.
    const Bytes after[] = {Error(0, "answer"), Ack(0), Ack(ended.lastBlock),
                           {0, 3, 0, 1, 'x'}};
    for (const Bytes& datagram : after) {
      client.SendTo(port_, datagram);
      if (ended.port != 0) client.SendTo(ended.port, datagram);
    }
    EXPECT_EQ(SocketWaitReadable(client.socket, 300), 0) << c.what;
    client.SendTo(port_, Request(1, {"again.txt", "octet"}));
    uint16_t from = 0;
    EXPECT_EQ(client.Receive(&from), (Bytes{0, 3, 0, 1, 'a', 'g', 'a', 'i', 'n'})) << c.what;
    EXPECT_NE(from, ended.port);
    client.SendTo(from, Ack(1));
    ASSERT_TRUE(LineComes("TFTP sent \"again.txt\" to " + text)) << c.what;
  }
  const std::vector<std::string> log = StoppedLog();
  for (size_t n = 0; n < clients.size(); ++n) {
    std::vector<std::string> expected = cases[n].lines;
    expected.push_back("TFTP sending \"again.txt\" to CLIENT: 5 bytes");
    expected.push_back("TFTP sent \"again.txt\" to CLIENT: 5 bytes");
    const std::vector<std::string> got = LinesAbout(log, clients[n]);
    ASSERT_EQ(got.size(), expected.size())
        << cases[n].what << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      expected[i].replace(expected[i].find("CLIENT"), 6, clients[n]);
      EXPECT_EQ(got[i].compare(0, expected[i].size(), expected[i]), 0)
          << cases[n].what << ": " << got[i];
    }
  }
}

// A request sent again from the same port before its answer came (the
// client's own resend) does not begin a second transfer.
TEST_F(TftpServerTest, ARequestSentAgainBeginsNoSecondTransfer) {
  Start(64);
  Client client;
  const Bytes request = Request(1, {"boot.0", "octet"});
  client.SendTo(port_, request);
  client.SendTo(port_, request);
  uint16_t from = 0;
  ASSERT_EQ(client.Receive(&from).size(), 516u);
  // Nothing more until the block's own resend, a second later.
  EXPECT_EQ(SocketWaitReadable(client.socket, 500), 0);
  client.SendTo(from, Ack(1));
  EXPECT_EQ(client.Receive().size(), 516u);
  client.SendTo(from, Ack(2));
  EXPECT_EQ(client.Receive().size(), 4u + 1300 - 1024);
  // The same port may ask anew right after the acknowledgement that ends
  // the transfer.
  client.SendTo(from, Ack(3));
  client.SendTo(port_, request);
  uint16_t again = 0;
  EXPECT_EQ(client.Receive(&again).size(), 516u);
  EXPECT_NE(again, from);
}

// A client that fetches file after file from one port asks anew right
// after the acknowledgement that ends each: the request goes to the worker
// that holds the transfer, which ends it first, so no request is lost.
TEST_F(TftpServerTest, FileAfterFileFromOnePortEachBegins) {
  std::ofstream(folder_ / "root" / "small.txt") << "small";
  Start(64);
  Client client;
  for (int round = 0; round < 2000; ++round) {
    client.SendTo(port_, Request(1, {"small.txt", "octet"}));
    uint16_t from = 0;
    const Bytes data = client.Receive(&from);
    ASSERT_EQ(data, (Bytes{0, 3, 0, 1, 's', 'm', 'a', 'l', 'l'})) << "round " << round;
    client.SendTo(from, Ack(1));
  }
}

// Many transfers at once, spread over the worker threads, each run to its
// end with its own file and its own end line, and their slots free again.
TEST_F(TftpServerTest, TransfersAtOnceEachRunToTheirEnd) {
  constexpr int kClients = 16;
  Start(kClients);
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<uint16_t> ports(kClients);
  std::vector<std::string> got(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>());
    clients[i]->SendTo(port_, Request(1, {"boot.0", "octet"}));
  }
  // In turns, so that every transfer is running while the others are.
  for (uint16_t block = 1; block <= 3; ++block) {
    for (int i = 0; i < kClients; ++i) {
      const Bytes data = clients[i]->Receive(&ports[i]);
      ASSERT_GE(data.size(), 4u) << "client " << i << ", block " << block;
      ASSERT_EQ(data[3], block);
      got[i].append(data.begin() + 4, data.end());
    }
    for (int i = 0; i < kClients; ++i) clients[i]->SendTo(ports[i], Ack(block));
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(got[i], file_) << "client " << i;
    EXPECT_TRUE(LineComes("TFTP sent \"boot.0\" to 127.0.0.1:" +
                          std::to_string(SocketLocalPort(clients[i]->socket)) + ": 1300 bytes"))
        << "client " << i;
  }
  Client late;
  late.SendTo(port_, Request(1, {"boot.0", "octet"}));
  EXPECT_EQ(late.Receive().size(), 516u);
}

// A stop ends the thread at once, also with transfers waiting for their
// acknowledgements.
TEST_F(TftpServerTest, AStopEndsTheThreadAtOnce) {
  Start(64);
  Client client;
  client.SendTo(port_, Request(1, {"boot.0", "octet", "timeout", "255"}));
  ASSERT_FALSE(client.Receive().empty());
  const uint32_t start = TickCount();
  server_.Stop();
  EXPECT_LT(TickCount() - start, 1500u);
}

#if defined(__linux__)
// A client that answers within microseconds is marked as one worth a wait
// without a sleep; one that answers a few milliseconds late is not. (Under
// Wine each socket call is a round trip to its server: no client answers
// within the bound there, and Windows does not spin.)
TEST_F(TftpServerTest, OnlyAClientThatAnswersAtOnceIsMarkedAsAnsweringSoon) {
  const std::string big(512 * 8, 'b');
  std::ofstream(folder_ / "root" / "big", std::ios::binary) << big;
  const TftpOpenedFile opened = OpenTftpFile((folder_ / "root").string(), "big");
  ASSERT_NE(opened.file, kInvalidFile);
  const SocketHandle socket = UdpSocketOpen();
  ASSERT_TRUE(SocketBind(socket, kLoopback, 0));
  Client client;
  PacketOrigin origin;
  origin.address = kLoopback;
  origin.port = SocketLocalPort(client.socket);
  TftpServedTransfer served(socket, origin, "big", opened, TftpTerms());
  const uint16_t port = SocketLocalPort(socket);
  std::vector<uint8_t> buffer(kTftpLargestDatagram);
  served.transfer().Begin(TickCount());

  // Each block is answered as soon as it is read; one of them within the
  // bound is enough, as the machine may hold the thread now and then.
  bool markedSoon = false;
  uint16_t block = 1;
  for (; block <= 4; ++block) {
    ASSERT_EQ(client.Receive().size(), 516u);
    client.SendTo(port, Ack(block));
    served.TakeDatagram(buffer.data(), kTftpLargestDatagram);
    markedSoon = markedSoon || served.AnswersSoon();
  }
  EXPECT_TRUE(markedSoon);

  ASSERT_EQ(client.Receive().size(), 516u);
  SleepMs(5);
  client.SendTo(port, Ack(block));
  served.TakeDatagram(buffer.data(), kTftpLargestDatagram);
  EXPECT_FALSE(served.AnswersSoon());
}
#endif

}  // namespace
