// The lease journal: which rows the table's changes give, what a start
// puts back into the table, and how a disk that fails is told and got over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/form_fields.h"
#include "config/lease_file_setting.h"
#include "core/settings_save.h"
#include "lease_file/lease_load.h"
#include "leases/lease_table.h"
#include "platform/sockets.h"
#include "service/lease_journal.h"
#include "service/request_handling.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "service/reply_sender.h"
#include "service/service_loop.h"
#include "tests/namespace_support.h"
#endif

namespace fs = std::filesystem;

namespace {

const char kHeader[] =
    "address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,fqdn_rev,hostname,"
    "state,user_context\n";

std::string AddressLine(const char* name, const char* address) {
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// A pool of 3 from 10.60.0.10, a lease of 10 minutes.
std::string PoolLines(int size = 3) {
  return AddressLine("IP_Pool", "10.60.0.10") + "PoolSize=" + std::to_string(size) + "\n" +
         AddressLine("Mask", "255.255.255.0") + "Lease (minutes)=10\n";
}

class LeaseJournalTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    UseTestHost(state.host);
    path_ = fs::path(sandbox.iniPath()).parent_path() / "leases.csv";
  }
  void TearDown() override {
    state.journal.Close(window);
    ChooseLeaseFile(state.settings, "");
    ServiceTest::TearDown();
  }

  // Loads the settings with the journal on path_, as the start does.
  void Start(const std::string& lines = PoolLines()) {
    Load(lines);
    ChooseLeaseFile(state.settings, path_.string());
    ASSERT_TRUE(state.journal.Restore(window, window, window));
  }

  int32_t Handle(DhcpMessage& message) { return HandleProbing(message); }
  // Discover and request with option 50: the client's acknowledged address.
  std::string Acknowledge(uint8_t client, std::initializer_list<uint8_t> hostName = {}) {
    DhcpMessage discover = Request(1, {2, 0, 0, 0, 0, client}).Build();
    EXPECT_GT(Handle(discover), 0);
    const std::string address = FormatAddress(discover.yiaddr).text;
    Request request(3, {2, 0, 0, 0, 0, client});
    request.AddressOption(50, address.c_str());
    if (hostName.size() > 0) request.Option(12, hostName);
    DhcpMessage built = request.Build();
    EXPECT_GT(Handle(built), 0);
    return address;
  }
  void Send(uint8_t type, uint8_t client, const std::string& address) {
    DhcpMessage message =
        Request(type, {2, 0, 0, 0, 0, client}).AddressOption(50, address.c_str()).Build();
    Handle(message);
  }

  std::string FileText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The rows after the header, each cut before its expire column's end
  // (times move) and with its state and hostname: "address,hwaddr,
  // valid_lifetime|state|hostname".
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    const std::string text = FileText();
    size_t at = text.find('\n') + 1;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::vector<std::string> columns;
      std::string line = text.substr(at, end - at);
      for (size_t comma; (comma = line.find(',')) != std::string::npos;
           line = line.substr(comma + 1))
        columns.push_back(line.substr(0, comma));
      columns.push_back(line);
      rows.push_back(columns[0] + "," + columns[1] + "," + columns[3] + "|" + columns[9] +
                     "|" + columns[8]);
    }
    return rows;
  }

  fs::path path_;
};

// Each change that a file keeps gives one row, written by the commit: an
// acknowledgement (with the host name, escaped), a release, a decline and
// the end of a lease that a reuse takes; an offer gives none.
TEST_F(LeaseJournalTest, EachKeptChangeIsOneRowAndAnOfferNone) {
  Start();
  ASSERT_EQ(FileText(), kHeader) << "a new file holds its header";
  const std::string first = Acknowledge(1, {'p', 'c', ',', '1'});
  const std::string second = Acknowledge(2);
  DhcpMessage offer = Request(1, {2, 0, 0, 0, 0, 3}).Build();
  Handle(offer);  // an offer of .12, never taken
  EXPECT_EQ(Rows(), std::vector<std::string>{}) << "nothing before the commit";
  state.journal.Commit(window, window);
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "10.60.0.10,02:00:00:00:00:01,600|0|pc&#x2c1",
                        "10.60.0.11,02:00:00:00:00:02,600|0|"}));
  Send(7, 1, first);   // release
  Send(4, 2, second);  // decline
  state.journal.Commit(window, window);
  state.journal.Commit(window, window);  // nothing new: nothing written
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "10.60.0.10,02:00:00:00:00:01,600|0|pc&#x2c1",
                        "10.60.0.11,02:00:00:00:00:02,600|0|",
                        "10.60.0.10,02:00:00:00:00:01,600|2|pc&#x2c1",
                        "10.60.0.11,,600|1|"}));
  // Client 4 takes the released .10 by asking for it: the released lease
  // ends, and the new one is written only once it is acknowledged.
  DhcpMessage discover = Request(1, {2, 0, 0, 0, 0, 4}).AddressOption(50, "10.60.0.10").Build();
  ASSERT_GT(Handle(discover), 0);
  ASSERT_EQ(std::string(FormatAddress(discover.yiaddr).text), "10.60.0.10");
  state.journal.Commit(window, window);
  EXPECT_EQ(Rows().back(), "10.60.0.10,02:00:00:00:00:01,0|2|pc&#x2c1");
}

// A BOOTP client asks once and keeps what it is given: its reply is a lease,
// written as an acknowledgement is (with the host name it sent), and a
// start puts it back, so that a newcomer is given another address.
TEST_F(LeaseJournalTest, ABootpReplyIsALeaseThatTheFileKeeps) {
  Start();
  DhcpMessage plain = Request(0, {2, 0, 0, 0, 0, 1}).Build();
  DhcpMessage named = Request(0, {2, 0, 0, 0, 0, 2}).Option(12, {'b', 'p'}).Build();
  const uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(named.cookie, cookie, sizeof cookie);
  named.options[4] = kOptionEnd;  // after option 12
  struct Case {
    const char* what;
    DhcpMessage* request;
    const char* row;
  };
  const Case cases[] = {
      {"without the cookie", &plain, "10.60.0.10,02:00:00:00:00:01,600|0|"},
      {"with the cookie and a host name, no message type", &named,
       "10.60.0.11,02:00:00:00:00:02,600|0|bp"},
  };
  std::vector<std::string> rows;
  for (const Case& c : cases) {
    ASSERT_GT(Handle(*c.request), 0) << c.what;
    state.journal.Commit(window, window);  // what the service does before it sends the reply
    rows.push_back(c.row);
    EXPECT_EQ(Rows(), rows) << c.what;
  }
  state.journal.Close(window);
  Start();
  ASSERT_EQ(state.leases.leaseCount(), 2);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_NE(state.leases.at(i)->acknowledgedAt, 0) << cases[i].what;
  DhcpMessage newcomer = Request(1, {2, 0, 0, 0, 0, 9}).Build();
  ASSERT_GT(Handle(newcomer), 0);
  EXPECT_EQ(std::string(FormatAddress(newcomer.yiaddr).text), "10.60.0.12");
}

// A smaller pool discards the leases of its highest addresses: their rows
// end them.
TEST_F(LeaseJournalTest, ALeaseThatAResizeDiscardsIsEnded) {
  Start();
  Acknowledge(1);
  Acknowledge(2);
  state.journal.Commit(window, window);
  window.form.poolStart = "10.60.0.10";
  window.form.mask = "255.255.255.0";
  window.form.poolSize = "1";
  window.form.dns = window.form.gateway = "";
  SaveCommand(window, state, window.form);
  state.journal.Commit(window, window);
  EXPECT_EQ(Rows().back(), "10.60.0.11,02:00:00:00:00:02,0|0|");
}

// The file's leases go back with their times; a client that has a fixed
// address now loses its lease; past the pool's room a declined address and
// the leases acknowledged last stay; a declined address comes back without
// a client, and goes to another only after the probes of a reuse; rows that
// cannot be read are named by their line.
TEST_F(LeaseJournalTest, AStartPutsTheFilesLeasesBack) {
  std::ofstream(path_, std::ios::binary)
      << kHeader
      << "10.60.0.10,02:00:00:00:00:01,,600,1700000600,1,0,0,,0,{\"pelmora-allocated\":1699999990}\n"
         "10.60.0.11,02:00:00:00:00:02,,600,1700000700,1,0,0,,0,\n"
         "10.60.0.12,,,600,1700000800,1,0,0,,1,\n"
         "10.60.0.13,02:00:00:00:00:0b,,600,1700000900,1,0,0,,0,\n"  // now fixed
         "10.60.0.99,02:00:00:00:00:05,,600,1700000100,1,0,0,,0,\n"  // the oldest
         "10.60.0.14,02:00:00:00:00:06,,600\n"
         "10.60.0.15,02:00:00:00:00:07,,600,17000";
  Start(PoolLines(3) + "02:00:00:00:00:0B=10.60.0.50\n");
  ASSERT_EQ(state.leases.leaseCount(), 3);
  const LeaseEntry& first = *state.leases.at(0);
  EXPECT_EQ(std::string(FormatAddress(first.ip).text), "10.60.0.10");
  EXPECT_EQ(first.acknowledgedAt, 1700000000);
  EXPECT_EQ(first.allocatedAt, 1699999990);
  EXPECT_EQ(state.leases.at(1)->acknowledgedAt, 1700000100);
  EXPECT_EQ(state.leases.at(1)->allocatedAt, 1700000100) << "without one, the acknowledgement";
  EXPECT_FALSE(HasHardwareAddress(*state.leases.at(2)));
  EXPECT_EQ(std::string(FormatAddress(state.leases.at(2)->ip).text), "10.60.0.12");
  const std::string file = path_.string();
  const std::vector<std::string> expected = {
      "Lease file " + file + ", row 7 skipped: too few columns (4, the header has 11)",
      "Lease file " + file + ", row 8 skipped: no line end: a torn row",
      "Lease of 02:00:00:00:00:0B on 10.60.0.13 dropped: that client has a fixed address",
      "4 leases of the lease file do not fit in the pool of 3: declined addresses are kept "
      "first, then the leases acknowledged last",
      "3 leases restored from " + file + ", 2 rows skipped"};
  EXPECT_EQ(window.lines, expected);
  // The client gets its lease back, and a new client none of the others.
  DhcpMessage renewal = Request(3, {2, 0, 0, 0, 0, 1}).Ciaddr("10.60.0.10").Build();
  EXPECT_GT(Handle(renewal), 0);
  EXPECT_EQ(MessageType(renewal), 5);
  DhcpMessage newcomer = Request(1, {2, 0, 0, 0, 0, 9}).Build();
  EXPECT_GT(Handle(newcomer), 0);
  EXPECT_EQ(std::string(FormatAddress(newcomer.yiaddr).text), "10.60.0.12");
  EXPECT_EQ(ProbesOf("10.60.0.12"), 3) << "a declined address is reused after probes";
}

// A lease of the file that the start leaves out ends in the file at once:
// the file then holds what the table holds, and a later start that has room
// brings none of them back beside a newer lease of the same client.
TEST_F(LeaseJournalTest, ALeaseThatTheStartLeavesOutIsEnded) {
  const std::string kept = "10.60.0.11,02:00:00:00:00:02,,600,1700000700,1,0,0,,0,\n";
  struct Case {
    const char* what;
    std::string settings;
    std::string left;   // the row of 10.60.0.10 that is left out
    std::string ended;  // the row that ends it, as Rows() shows it
  };
  const Case cases[] = {
      {"no room in a smaller pool", PoolLines(1),
       "10.60.0.10,02:00:00:00:00:01,,600,1700000600,1,0,0,pc,0,\n",
       "10.60.0.10,02:00:00:00:00:01,0|0|pc"},
      {"a client that has a fixed address now", PoolLines(3) + "02:00:00:00:00:0B=10.60.0.50\n",
       "10.60.0.10,02:00:00:00:00:0b,,600,1700000600,1,0,0,pc,0,\n",
       "10.60.0.10,02:00:00:00:00:0b,0|0|pc"},
      {"an acknowledgement past 2038, past 32 bits of seconds", PoolLines(3),
       "10.60.0.10,02:00:00:00:00:01,,600,4102445400,1,0,0,pc,0,\n",
       "10.60.0.10,02:00:00:00:00:01,0|0|pc"},
  };
  for (const Case& c : cases) {
    std::ofstream(path_, std::ios::binary) << kHeader << c.left << kept;
    Start(c.settings);
    ASSERT_EQ(state.leases.leaseCount(), 1) << c.what;
    EXPECT_EQ(std::string(FormatAddress(state.leases.at(0)->ip).text), "10.60.0.11") << c.what;
    EXPECT_EQ(Rows().size(), 3u) << c.what;
    EXPECT_EQ(Rows().back(), c.ended) << c.what;
    const LeaseText read = ReadLeaseText(FileText());
    ASSERT_EQ(read.leases.size(), 1u) << c.what << ": the file holds what the table holds";
    EXPECT_EQ(std::string(FormatAddress(read.leases[0].address).text), "10.60.0.11") << c.what;
    state.journal.Close(window);
    Start(PoolLines(3));
    EXPECT_EQ(state.leases.leaseCount(), 1) << c.what << ": a start with room";
    state.journal.Close(window);
  }
}

// Rows that give no acknowledged lease come back without times, also when
// they name their client.
TEST_F(LeaseJournalTest, ReleasedAndDeclinedRowsComeBackWithoutTimes) {
  struct Case {
    const char* what;
    const char* row;
  };
  const Case cases[] = {
      {"released", "10.60.0.10,02:00:00:00:00:01,,600,1700000600,1,0,0,,2,\n"},
      {"released, as later Kea writes it", "10.60.0.11,02:00:00:00:00:02,,600,1700000600,1,0,0,,3,\n"},
      {"declined, naming its last client", "10.60.0.12,02:00:00:00:00:03,,600,1700000600,1,0,0,,1,\n"},
  };
  std::ofstream file(path_, std::ios::binary);
  file << kHeader;
  for (const Case& c : cases) file << c.row;
  file.close();
  Start();
  ASSERT_EQ(state.leases.leaseCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const LeaseEntry& entry = *state.leases.at(i);
    EXPECT_EQ(entry.acknowledgedAt, 0) << cases[i].what;
    EXPECT_EQ(entry.allocatedAt, 0) << cases[i].what;
    EXPECT_EQ(entry.mac[5], i + 1) << cases[i].what;
  }
}

// A file that cannot be written is told once, the service goes on, and the
// first change after the disk is back writes the whole table.
TEST_F(LeaseJournalTest, AFailingDiskIsToldOnceAndGotOver) {
  path_ = path_.parent_path() / "later" / "leases.csv";
  Start();
  ASSERT_EQ(window.alerts.size(), 1u);
  EXPECT_EQ(window.alerts[0].text.rfind("Leases cannot be saved to " + path_.string(), 0), 0u)
      << window.alerts[0].text;
  EXPECT_GT(Acknowledge(1).size(), 0u) << "the client is answered all the same";
  state.journal.Commit(window, window);
  EXPECT_EQ(window.alerts.size(), 1u);
  int cannot = 0;
  for (const std::string& line : window.lines) cannot += line.rfind("Leases cannot be saved: ", 0) == 0;
  EXPECT_EQ(cannot, 1);
  fs::create_directories(path_.parent_path());
  Acknowledge(2);
  state.journal.Commit(window, window);
  EXPECT_EQ(window.lines.back(), "Leases are saved again to " + path_.string());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"10.60.0.10,02:00:00:00:00:01,600|0|",
                                              "10.60.0.11,02:00:00:00:00:02,600|0|"}));
}

// Renewals grow the file far past the table: it is rewritten on a thread
// of its own while renewals go on being committed, and the renewals
// committed meanwhile reach the new file. The service is never held up
// for it: each commit returns while the new file is written.
TEST_F(LeaseJournalTest, AFileFarPastTheTableIsRewrittenWhileCommitsGoOn) {
  Start();
  const std::string first = Acknowledge(1);
  const std::string second = Acknowledge(2);
  state.journal.Commit(window, window);
  size_t rows = Rows().size();
  bool shrank = false;
  for (int renewal = 0; renewal < 3000 && !shrank; ++renewal) {
    DhcpMessage request = Request(3, {2, 0, 0, 0, 0, 1}).Ciaddr(first.c_str()).Build();
    ASSERT_GT(Handle(request), 0);
    state.journal.Commit(window, window);
    const size_t now = Rows().size();
    shrank = now < rows;
    rows = now;
  }
  ASSERT_TRUE(shrank) << "no rewrite after 3000 renewals";
  EXPECT_LT(rows, 100u) << "the file holds about one row per lease";
  EXPECT_GE(rows, 3u) << "the renewals committed while it was written are in it";
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  const std::vector<std::string> kept = Rows();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), second + ",02:00:00:00:00:02,600|0|"), 1)
      << "a lease that did not change is carried over";
  EXPECT_EQ(kept.back(), first + ",02:00:00:00:00:01,600|0|") << "the last renewal is last";
  state.journal.Close(window);
  Start();
  EXPECT_EQ(state.leases.leaseCount(), 2);
}

#ifndef _WIN32

// What the file held when the stand-in sender was handed each reply: 1
// when it held the row of 10.60.0.10, else 0. The file is read through a
// descriptor opened before the child gave up its rights.
std::ifstream* FileOfReplies = nullptr;
std::vector<int64_t> RowsAtSend;

void SendAfterLookingAtTheFile(ServiceContext*, const DhcpMessage&, int32_t, const PacketOrigin&) {
  FileOfReplies->clear();
  FileOfReplies->seekg(0);
  const std::string text((std::istreambuf_iterator<char>(*FileOfReplies)),
                         std::istreambuf_iterator<char>());
  RowsAtSend.push_back(text.find("\n10.60.0.10,02:00:00:00:00:01,") != std::string::npos);
}

// Where no thread can be had for the replies, the service thread sends
// them itself: an acknowledgement still leaves only once its row is in the
// file, and the log says once that the replies go so. The child may start
// no thread: it runs as nobody, with no process allowed beyond its own.
TEST_F(LeaseJournalTest, WithoutAReplyThreadAnAcknowledgementStillWaitsForItsRow) {
  const std::string why = RootUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  Start();
  const std::vector<int64_t> told = RunInChild([this] {
    std::ifstream file(path_, std::ios::binary);
    FileOfReplies = &file;
    DhcpMessage offer = Request(1, {2, 0, 0, 0, 0, 1}).Build();
    DhcpMessage ack = Request(3, {2, 0, 0, 0, 0, 1}).AddressOption(50, "10.60.0.10").Build();
    const int32_t offerLength = Handle(offer), ackLength = Handle(ack);
    const bool handled = offerLength > 0 && ackLength > 0;
    state.journal.Stage();
    const rlimit none = {0, 0};
    if (!handled || setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
      return std::vector<int64_t>{};
    window.lines.clear();
    window.LogThreshold = 1;  // the line is of those that matter most
    ServiceContext context;
    context.ReportTo(window);
    context.state = &state;
    {
      ReplySender sender(&context, SendAfterLookingAtTheFile);
      sender.Send(ack, ackLength, PacketOrigin{}, true, true);
      sender.Send(offer, offerLength, PacketOrigin{}, true, false);
    }
    std::vector<int64_t> steps = RowsAtSend;
    steps.push_back(static_cast<int64_t>(window.lines.size()));
    steps.push_back(window.LoggedLineStarting(
        "Replies are sent from the service thread: their own thread could not be started"));
    return steps;
  });
  // Both replies saw the row in the file; one line was logged, that one.
  EXPECT_EQ(told, (std::vector<int64_t>{1, 1, 1, 1}));
}

#endif

}  // namespace
