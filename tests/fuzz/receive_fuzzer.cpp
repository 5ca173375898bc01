// Feeds datagrams of any length and content through the receive path: the
// length checks, the filters and the handling of the request.
//
// Every input starts from one state, built once: the settings of a real ini
// file (fixed addresses and extra options of every odd kind) and a lease
// table near full, with acknowledged leases, stale and fresh offers,
// released entries and free addresses between held ones. So an input found
// by the fuzzer does the same when it is run on its own. An input holds one
// datagram, or several joined by kNextDatagram, so that a sequence can fill
// the table and reach the reuse of leases. A request that must probe is
// parked, as the service parks it; a piece that begins with kAnswer or
// kTick instead of a datagram answers one of the echoes sent (an echo
// reply or an ICMP error) or moves the desk's clock, interleaving the
// probes' answers with the requests. At the end of an input the probes
// still under way end as the parity rule below answers them. After each
// step the table, the parked requests and every reply are checked, and
// any violation aborts.
//
// tests/fuzz/make_seeds.py writes requests of the clients of this table;
// the two files describe the same fixture.
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/dhcp_message.h"
#include "base/event_log.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "core/service_start.h"
#include "leases/address_probe.h"
#include "leases/allocation.h"
#include "leases/lease_table.h"
#include "leases/echo_probes.h"
#include "platform/clock.h"
#include "service/request_handling.h"
#include "service/service_loop.h"
#include "tests/packets.h"

namespace {

// Aborts with what does not hold, so that libFuzzer keeps the input.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "receive_fuzzer: %s\n", what);
  std::abort();
}

// ---- The fixture --------------------------------------------------------

// Pool 10.9.0.10 to 10.9.0.49. A pool offset's entry belongs to the client
// 02:00:00:00:01:<offset>, except where kPairedOffset and kZeroMacOffset say.
constexpr char kPoolStart[] = "10.9.0.10";
constexpr int32_t kPoolSize = 40;

// The entry at each pool offset: A acknowledged, S stale offer, F fresh
// offer, R released, - a free address (10.9.0.12, .22, .31, .40, .48).
// At the end of an input the probes find odd addresses in use (unless the
// input answered them otherwise), so only two of the entries that a full
// table gives up first are silent (10.9.0.20 and .26): eight discovers of
// new clients reach the oldest acknowledged lease.
constexpr char kLayout[] = "AA-SFFFRAASS-FARRAFSA-FRAAFSAF-RFAASFF-R";
static_assert(sizeof kLayout - 1 == kPoolSize, "one letter per pool address");

// Holds the same first six bytes as the entry before it, with another tail.
constexpr int kPairedOffset = 9;
// A client that sent an all-zero hardware address.
constexpr int kZeroMacOffset = 15;

// Time of an entry in seconds before now; kUnset stands for a cleared time.
constexpr int32_t kUnset = -1;
// Offers stay reserved this long (allocation's rule, not read from there).
constexpr int32_t kOfferReservedSeconds = 120;

struct SavedLease {
  LeaseEntry entry;  // its times are taken from the ages at restore
  int32_t allocatedAge;
  int32_t acknowledgedAge;
};

struct Snapshot {
  DhcpSettings settings;
  int32_t capacity;
  std::vector<SavedLease> leases;
};
Snapshot Saved;

ServiceState State;
ServiceContext Context;
// Lines are formatted, then dropped.
NullOperatorWindow Nowhere;

// Joins the datagrams of one input.
constexpr char kNextDatagram[] = "PELMORA:NEXT";
constexpr size_t kNextDatagramSize = sizeof kNextDatagram - 1;
// A piece that answers an echo: the byte after it chooses which of those
// sent and not answered yet, the next one how (an echo reply, destination
// unreachable, time exceeded).
constexpr char kAnswer[] = "PELMORA:ANSWER";
// A piece that moves the clock: by ten times the byte after it in
// milliseconds, or by an echo's whole limit for 0.
constexpr char kTick[] = "PELMORA:TICK";
// Enough to fill the table and reuse every kind of lease, few enough to
// stay quick.
constexpr int kMostDatagrams = 12;

// The desk's clock, which only the input moves.
uint32_t Now = 1000;

// The echoes sent, in order, until the input or the end answers them.
struct SentEcho {
  uint32_t ip;
  EchoPacket request;
};
class FuzzEchoes : public EchoSink {
 public:
  bool Send(uint32_t ip, const EchoPacket& request, ProbeOutcome*) override {
    sent.push_back({ip, request});
    return true;
  }
  std::vector<SentEcho> sent;
};
FuzzEchoes Echoes;

// At the end of an input, addresses answer by their last bit, so both
// sides of every probe are met, the same way every time.
bool AnswersByParity(uint32_t ip) { return NetToHost(ip) & 1; }

uint32_t PoolAddress(int offset) {
  return HostToNet(NetToHost(ParseAddress(kPoolStart)) + static_cast<uint32_t>(offset));
}

std::string StoredNumber(const char* address) {
  return std::to_string(static_cast<int32_t>(ParseAddress(address)));
}

void WriteBootFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  file << std::string(3000, 'b');
}

void WriteSettings(const std::string& path, const std::string& bootFile) {
  std::ofstream ini(path);
  ini << "[DHCP]\n"
      << "IP_Pool=" << StoredNumber(kPoolStart) << "\n"
      << "PoolSize=" << kPoolSize << "\n"
      << "Mask=" << StoredNumber("255.255.255.0") << "\n"
      << "Gateway=" << StoredNumber("10.9.0.1") << "\n"
      << "DNS=" << StoredNumber("10.9.0.2") << "\n"
      << "BootFile=" << bootFile << "\n"
      << "DomainName=" << std::string(127, 'd') << "\n"
      << "Lease (minutes)=7\n";
  // Hex values of odd length, signed and too wide; "$IP$" more than once;
  // the message type's code; texts at and past the most a slot holds.
  const std::string extras[kExtraOptionSlots][2] = {
      {"66", "0x123"},
      {"67", "0x-1"},
      {"150", "0x1FFFFFFFF"},
      {"252", "http://$IP$/$IP$/boot?$IP$"},
      {"53", "0x1"},
      {"151", "0xABCDE"},
      {"207", std::string(123, 'v') + "$IP$"},
      {"208", "$IP$" + std::string(123, 'w')},
      {"209", std::string(60, 'x') + "$IP$" + std::string(63, 'x')},
      {"210", std::string(200, 'z')},
  };
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot)
    ini << "AddOptionNumber" << slot << "=" << extras[slot - 1][0] << "\n"
        << "AddOptionValue" << slot << "=" << extras[slot - 1][1] << "\n";
  // Fixed addresses: one held in the pool by another client's entry, one
  // free in the pool, odd texts, a name in lower case, a client that holds
  // a lease as well, and the all-zero hardware address.
  ini << "02:00:00:00:00:01=10.9.0.15\n"
      << "02:00:00:00:00:02=10.9.0.22\n"
      << "02:00:00:00:00:03=0.0.0.0\n"
      << "02:00:00:00:00:04=255.255.255.255\n"
      << "02:00:00:00:00:05=not an address\n"
      << "02:00:00:00:00:0a=10.9.0.77\n"
      << "02:00:00:00:01:00=10.9.0.99\n"
      << "00:00:00:00:00:00=10.9.0.98\n";
}

// The store reads a file again while its time is within the clock's step,
// so a file just written would be read for every lookup at first, and an
// input would take another path in its first seconds than later. An old
// time lets the first read stand.
void BackdateFile(const std::string& path) {
  const struct utimbuf old = {1577836800, 1577836800};  // 2020-01-01
  Require(utime(path.c_str(), &old) == 0, "the ini file's time could not be set");
}

// The hardware address of the client at offset, as the entry keeps it.
void ClientMac(int offset, uint8_t mac[16]) {
  std::memset(mac, 0, 16);
  if (offset == kZeroMacOffset) return;
  const int owner = offset == kPairedOffset ? offset - 1 : offset;
  const uint8_t head[6] = {2, 0, 0, 0, 1, static_cast<uint8_t>(owner)};
  std::memcpy(mac, head, 6);
  if (offset == kPairedOffset - 1 || offset == kPairedOffset)
    std::memset(mac + 6, offset, 10);  // stored from 16 bytes
}

// Ages spread over the hour, with ties, so that the oldest acknowledgement
// is a choice among equals.
void AgesOf(int offset, int32_t* allocated, int32_t* acknowledged) {
  *allocated = kUnset;
  *acknowledged = kUnset;
  switch (kLayout[offset]) {
    case 'A':
      *acknowledged = 3600 - offset % 5 * 600;
      *allocated = *acknowledged + 60;
      return;
    case 'S':
      *allocated = kOfferReservedSeconds + 1 + offset * 10;
      return;
    case 'F':
      *allocated = 5 + offset;  // stays below the limit for over a minute
      return;
  }
}

int32_t TimeAgo(int32_t now, int32_t age) { return age == kUnset ? 0 : now - age; }

// ---- Checks ---------------------------------------------------------------

// The key under which the table indexes an entry: its first six mac bytes.
uint64_t MacKey(const uint8_t* mac) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = key << 8 | mac[i];
  return key;
}

bool InPool(uint32_t ip) {
  const uint32_t offset = NetToHost(ip) - NetToHost(State.settings.record.poolStart);
  return offset < static_cast<uint32_t>(State.settings.record.poolSize);
}

size_t TimesIndexed(const LeaseEntry* entry) {
  size_t times = 0;
  auto range = State.leases.byMac.equal_range(MacKey(entry->mac));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == entry) ++times;
  return times;
}

// The pool settings do not change while fuzzing, so every entry lies in
// the pool.
void CheckTable() {
  const int32_t count = State.leases.leaseCount();
  int32_t indexed = 0;
  Require(count <= State.leases.capacity, "more leases than room");
  for (int32_t i = 0; i < count; ++i) {
    const LeaseEntry* entry = State.leases.at(i);
    Require(entry != nullptr, "an empty slot in the table");
    Require(i == 0 || NetToHost(State.leases.at(i - 1)->ip) < NetToHost(entry->ip),
            "table not strictly ascending by address");
    Require(InPool(entry->ip), "a lease outside the pool");
    // An entry that no client holds (a declined one) is found by no mac.
    const bool held = HasHardwareAddress(*entry);
    Require(TimesIndexed(entry) == (held ? 1 : 0),
            held ? "an entry not indexed once under its mac"
                 : "an entry without a hardware address is indexed");
    if (held) ++indexed;
  }
  // With every held entry found once under its own key, this leaves no room
  // for a stale or foreign element.
  Require(State.leases.byMac.size() == static_cast<size_t>(indexed),
          "index and table differ in size");
}

// Walks the options as a client would; the end mark must come before the
// reply's end.
bool OptionsEndInside(const DhcpMessage& message, int32_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
  int32_t at = kOptionsOffset;
  while (at < length) {
    const uint8_t code = bytes[at];
    if (code == kOptionEnd) return true;
    if (code == kOptionPad) {
      ++at;
      continue;
    }
    if (at + 1 >= length) return false;
    at += 2 + bytes[at + 1];
  }
  return false;
}

// An offer names the lease its client holds now, unless the client has a
// fixed address (or the proxy mode made it, which gives no address).
void CheckReply(const DhcpMessage& reply, const BuiltReply& built, const DhcpRequest& request) {
  const int32_t length = built.length;
  Require(length >= kHeaderSize && length <= kMessageSize,
          "reply length outside the record");
  Require(reply.op == 2, "a reply that is no boot reply");
  Require(OptionsEndInside(reply, length), "reply options lack their end mark");
  if (built.type != kMessageTypeOffer || State.settings.record.proxyDhcp ||
      LookupStaticAddress(State.settings, reply))
    return;
  const LeaseEntry* lease =
      FindLeaseByMac(State.leases, request.hardware.bytes, request.hardware.length);
  Require(lease != nullptr && lease->ip == reply.yiaddr,
          "an offer that is not its client's lease");
}

// Each parked request waits for addresses that are being probed, and no
// client waits twice.
void CheckParked() {
  ProbeDesk& desk = State.probes;
  Require(desk.parkedCount() <= ProbeDesk::kMostParked, "more parked requests than room");
  Require(desk.parkedCount() == 0 || !desk.Idle(), "parked requests and no probe");
}

// ---- State ----------------------------------------------------------------

void FillTable() {
  for (int offset = 0; offset < kPoolSize; ++offset) {
    if (kLayout[offset] == '-') continue;
    uint8_t mac[16];
    ClientMac(offset, mac);
    Require(LeaseTableHasRoom(State.leases, State.settings.record.poolSize),
            "no room to fill the table");
    Require(StoreLease(State.leases, nullptr, PoolAddress(offset), mac, sizeof mac) != nullptr,
            "no lease could be made");
  }
}

// The entries in table order, their times as ages by their pool offset.
void TakeSnapshot() {
  Saved.settings = State.settings.record;
  Saved.capacity = State.leases.capacity;
  for (int32_t i = 0; i < State.leases.leaseCount(); ++i) {
    SavedLease saved{*State.leases.at(i), 0, 0};
    const int offset =
        static_cast<int>(NetToHost(saved.entry.ip) - NetToHost(State.settings.record.poolStart));
    AgesOf(offset, &saved.allocatedAge, &saved.acknowledgedAge);
    Saved.leases.push_back(saved);
  }
}

// Each run frees what it allocated, so that libFuzzer's leak check, which
// runs after an input that leaves memory behind, meets only true leaks.
void EmptyTable() {
  State.leases.leases.clear();
  State.leases.byMac.clear();
}

// Puts back what the handling of an input may change: the settings, the
// entries with their index and room, the parked requests and the probes.
void RestoreSnapshot() {
  State.probes.DropAll();
  Echoes.sent.clear();
  State.settings.record = Saved.settings;
  EmptyTable();
  State.leases.capacity = Saved.capacity;
  const int32_t now = CalendarSeconds();
  // Stored as the table stores a lease, so that the index is the table's own.
  for (const SavedLease& saved : Saved.leases) {
    LeaseEntry* entry = StoreLease(State.leases, nullptr, saved.entry.ip, saved.entry.mac,
                                   sizeof saved.entry.mac);
    Require(entry != nullptr, "no lease could be restored");
    entry->allocatedAt = TimeAgo(now, saved.allocatedAge);
    entry->acknowledgedAt = TimeAgo(now, saved.acknowledgedAge);
  }
}

// As the receive loop goes on after a batch: the requests whose probes
// ended are allocated again, and their replies checked.
void ResumeParked() {
  for (std::unique_ptr<ParkedRequest>& parked : State.probes.Advance(Nowhere, State.host)) {
    const std::optional<BuiltReply> reply = ResumeRequest(parked, Nowhere, Nowhere, State);
    CheckTable();
    if (reply) CheckReply(parked->message, *reply, parked->request);
  }
  CheckTable();
  CheckParked();
}

// As the receive loop takes a datagram: too short or too long ones are not
// handled.
void HandleDatagram(const uint8_t* data, size_t size) {
  if (size < static_cast<size_t>(kHeaderSize) || size > sizeof(DhcpMessage)) return;
  DhcpMessage message;
  std::memset(&message, 0, sizeof message);
  std::memcpy(&message, data, size);
  // A datagram whose hops byte is odd meets the proxy mode, which answers
  // from the same record and must leave the table as it was.
  State.settings.record.proxyDhcp = message.hops & 1;
  const int32_t leases = State.leases.leaseCount();
  const DhcpRequest request = ReadRequest(message);
  const std::optional<BuiltReply> reply = FilterAndHandle(&Context, message, {});
  CheckTable();
  Require(!State.settings.record.proxyDhcp || State.leases.leaseCount() == leases,
          "the proxy mode changed the lease table");
  if (reply) CheckReply(message, *reply, request);
}

bool StartsWith(const uint8_t* data, size_t size, const char* mark) {
  const size_t length = std::strlen(mark);
  return size >= length && std::memcmp(data, mark, length) == 0;
}

void Deliver(const SentEcho& echo, uint8_t how) {
  const std::vector<uint8_t> datagram =
      how % 3 == 0 ? EchoReplyDatagram(echo.ip, echo.request)
                   : IcmpErrorDatagram(how % 3 == 1 ? 3 : 11, echo.ip, echo.request);
  State.probes.Receive(datagram.data(), static_cast<int>(datagram.size()));
}

// One piece of an input: an answer, a tick, or a datagram.
void TakePiece(const uint8_t* data, size_t size) {
  if (StartsWith(data, size, kAnswer)) {
    const size_t at = std::strlen(kAnswer);
    if (Echoes.sent.empty() || size < at + 2) return;
    const size_t which = data[at] % Echoes.sent.size();
    Deliver(Echoes.sent[which], data[at + 1]);
    Echoes.sent.erase(Echoes.sent.begin() + static_cast<std::ptrdiff_t>(which));
  } else if (StartsWith(data, size, kTick)) {
    const size_t at = std::strlen(kTick);
    const uint32_t step = size > at ? data[at] * 10u : 0;
    Now += step != 0 ? step : kProbeLimitMs;
  } else {
    HandleDatagram(data, size);
  }
  ResumeParked();
}

// The probes still under way end: the odd addresses answer, the others'
// limits pass.
void FinishProbes() {
  for (int round = 0; round < 64 && !State.probes.Idle(); ++round) {
    std::vector<SentEcho> sent;
    sent.swap(Echoes.sent);
    for (const SentEcho& echo : sent)
      if (AnswersByParity(echo.ip)) Deliver(echo, 0);
    Now += kProbeLimitMs;
    ResumeParked();
  }
  Require(State.probes.Idle(), "probes that never end");
}

char FixtureFolder[] = "/tmp/pelmora-fuzz-XXXXXX";

// A run that ends without a finding leaves nothing behind; after a finding
// the files stay for a look.
void RemoveFixtureFolder() {
  for (const char* file : {"/pelmora.ini", "/pxelinux.0"})
    std::remove((std::string(FixtureFolder) + file).c_str());
  rmdir(FixtureFolder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(mkdtemp(FixtureFolder) != nullptr, "no folder for the fixture");
  std::atexit(RemoveFixtureFolder);
  const std::string base = FixtureFolder;
  setenv("PELMORA_STORE", (base + "/store.ini").c_str(), 1);
  const std::string ini = base + "/pelmora.ini";
  const std::string bootFile = base + "/pxelinux.0";
  WriteBootFile(bootFile);
  WriteSettings(ini, bootFile);
  BackdateFile(ini);
  CopyText(State.settings.IniPath, sizeof State.settings.IniPath, ini.c_str());
  Nowhere.LogThreshold = 25;  // format every line, the traces included
  State.probes.UseSink(&Echoes);
  State.probes.clock = [] { return Now; };
  SettingsForm form;  // no one shows it
  LoadSettings(Nowhere, State.settings, &form);
  SizeLeaseTable(Nowhere, State.settings.record, State.leases);
  Require(State.settings.record.poolSize == kPoolSize, "the ini file was not read");
  Context.ReportTo(Nowhere);
  Context.state = &State;
  FillTable();
  CheckTable();
  TakeSnapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RestoreSnapshot();
  const uint8_t* end = data + size;
  for (int handled = 0; handled < kMostDatagrams; ++handled) {
    const void* mark = memmem(data, static_cast<size_t>(end - data), kNextDatagram,
                              kNextDatagramSize);
    const uint8_t* stop = mark != nullptr ? static_cast<const uint8_t*>(mark) : end;
    TakePiece(data, static_cast<size_t>(stop - data));
    if (mark == nullptr) break;
    data = stop + kNextDatagramSize;
  }
  FinishProbes();
  EmptyTable();
  return 0;
}
