/*
 * Checks how a DHCP client's address is chosen from the pool, and which addresses are set aside as
 * fixed. AllocateAddress never probes by itself: it returns either a lease, nothing, or the list
 * of addresses it needs probed, and is called again with the findings. The fixture plays the
 * service's part in that loop with scripted echoes, counting them and recording each round. Tests
 * then edit lease times, settings or the ini file directly and allocate again, so the order of
 * their steps matters. The last two groups check FixedAddressSet and LookupStaticAddress against
 * the file and the second store.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/fixed_addresses.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "leases/allocation.h"
#include "leases/lease_table.h"
#include "platform/stores.h"
#include "service/request_handling.h"
#include "tests/packets.h"
#include "tests/service_fixture.h"

namespace {

uint32_t Ip(const char* text) { return ParseAddress(text); }
std::string Dotted(uint32_t ip) { return FormatAddress(ip).text; }

// The ini line of an address setting: its stored number.
std::string AddressLine(const char* name, const char* address) {
  // The number is written as a signed 32-bit value, so an address with its top bit set appears in
  // the file as a negative number.
  return std::string(name) + "=" +
         std::to_string(static_cast<int32_t>(ParseAddress(address))) + "\n";
}

// Client n's hardware address.
std::vector<uint8_t> Mac(uint8_t n) { return {0x02, 0, 0, 0, 0, n}; }

std::string PoolLines(int size, const char* start = "192.168.0.100",
                      const char* mask = "255.255.255.0") {
  return AddressLine("IP_Pool", start) + "PoolSize=" + std::to_string(size) +
         "\n" + AddressLine("Mask", mask);
}

// Plays the server around AllocateAddress: a loaded pool of ten, a lease table that lasts for the
// whole test, and the rounds of probes that each choice asks for. Entries come back as pointers
// into that table, so a test can age, acknowledge or release a lease by writing to it.
class AllocateAddressTest : public ServiceTest {
 private:
  // Kept in the fixture because Pool() hands out a pointer to it, which has to stay valid while
  // AllocateAddress runs.
  std::optional<FixedAddressSet> fixed_;

 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    LoadPool(10);
  }
  void LoadPool(int size) { Load(PoolLines(size)); }
  // The pool as a request sees it, its fixed addresses read afresh.
  AddressPool Pool() {
    // Rebuilt on every call, so an EditIni takes effect at the next allocation without the
    // settings being loaded again.
    fixed_.emplace(state.settings);
    return SettingsPool(state, &*fixed_);
  }
  // Rewrites the ini file under the running server, as an operator would:
  // the lease table stays.
  void EditIni(const std::string& lines) {
    // The file is replaced as a whole: fixed addresses written earlier are gone unless lines
    // repeats them. The pool size comes from the loaded settings, but the start and mask are the
    // defaults of PoolLines.
    sandbox.WriteIni("[DHCP]\n" + PoolLines(state.settings.record.poolSize) + lines);
  }
  // The choice made as the service makes it: again after each round of
  // the probes it needs, with what the script has them find.
  LeaseEntry* Allocate(uint8_t client, const char* requested = "0.0.0.0",
                       uint32_t length = 6) {
    return AllocateProbing(Mac(client).data(), length, Ip(requested));
  }
  LeaseEntry* AllocateProbing(const uint8_t* mac, uint32_t length, uint32_t requested = 0) {
    // The findings build up over the rounds, and each call sees all of them. The loop ends when
    // nothing more is needed; the lease may then still be null, meaning that no address can be
    // given. A choice that went on asking for addresses it already has findings for would never
    // get out.
    ProbeFindings findings;
    for (;;) {
      const Allocation allocation =
          AllocateAddress(window, state.leases, Pool(), requested, mac, length, findings);
      if (allocation.needs.empty()) return allocation.lease;
      rounds.push_back(allocation.needs);
      for (const ProbeNeed& need : allocation.needs) findings[need.ip] = Probed(need);
    }
  }
  // In use at the first echo that does not go unanswered.
  static AddressUse Probed(const ProbeNeed& need) {
    // Stops at the first echo that is not a timeout, so fewer echoes may be counted than were
    // asked for: with a timeout and then an answer, a need of three costs two. Errors such as
    // kAccessDenied end it as in use too.
    for (int echo = 0; echo < need.echoes; ++echo)
      if (NextEcho(need.ip) != ProbeOutcome::kTimeout) return AddressUse::kInUse;
    return AddressUse::kFree;
  }
  // Collected over all allocations of a test and not cleared in between.
  std::vector<std::vector<ProbeNeed>> rounds;  // the probes of each round
  std::string AllocatedIp(uint8_t client, const char* requested = "0.0.0.0") {
    LeaseEntry* entry = Allocate(client, requested);
    return entry == nullptr ? "none" : Dotted(entry->ip);
  }
  // Needs ten free addresses, since the result is used without a null check. Client n gets
  // 192.168.0.(99 + n) at index n - 1, which is how later tests pick an entry. Passing 0 leaves
  // all ten as offers that were never acknowledged.
  void FillPool(int32_t acknowledgedAt) {
    for (uint8_t client = 1; client <= 10; ++client)
      Allocate(client)->acknowledgedAt = acknowledgedAt;
  }
};

TEST_F(AllocateAddressTest, NewClientsTakeTheLowestFreePoolAddressUnprobed) {
  EXPECT_EQ(AllocatedIp(1), "192.168.0.100");
  EXPECT_EQ(AllocatedIp(2), "192.168.0.101");
  EXPECT_EQ(ProbeCount(), 0);
  // Making the table anew drops both leases, so .100 is free again. With .101 and .103 then taken,
  // the next two clients fill the gaps at .100 and .102.
  CreateLeaseTable(state.leases, 10);
  StoreLease(state.leases, nullptr, Ip("192.168.0.101"), Mac(8).data(), 6);
  StoreLease(state.leases, nullptr, Ip("192.168.0.103"), Mac(9).data(), 6);
  EXPECT_EQ(AllocatedIp(3), "192.168.0.100");
  EXPECT_EQ(AllocatedIp(4), "192.168.0.102");
}

TEST_F(AllocateAddressTest, AClientKeepsItsLeaseWhateverItAsksFor) {
  LeaseEntry* first = Allocate(1);
  first->acknowledgedAt = 777;
  EXPECT_EQ(Allocate(1, "192.168.0.105"), first);
  EXPECT_EQ(first->acknowledgedAt, 777) << "its acknowledgement stays";
  // A release clears both times but leaves the hardware address in the entry, so the same client
  // finds it again and gets a new allocation time.
  first->allocatedAt = first->acknowledgedAt = 0;  // released
  EXPECT_EQ(Allocate(1), first);
  EXPECT_GT(first->allocatedAt, 0);
  EXPECT_EQ(ProbeCount(), 0);
}

TEST_F(AllocateAddressTest, APreviousLeaseOutsideAChangedPoolIsStillGiven) {
  LeaseEntry* first = Allocate(1);
  // Only the pool start moves; the table keeps its entry. The lookup by hardware address comes
  // before the pool's range matters, while a new client is served from the new start.
  state.settings.record.poolStart = Ip("10.0.0.1");
  EXPECT_EQ(Allocate(1), first);
  EXPECT_EQ(AllocatedIp(2), "10.0.0.1");
}

TEST_F(AllocateAddressTest, ShortHardwareAddressesNeverFindTheirLease) {
  // Both calls use the same client and differ from the usual ones only in the length, 4 instead of
  // 6. The lease from the first call is not found again, so the second takes another address.
  EXPECT_EQ(Dotted(Allocate(1, "0.0.0.0", 4)->ip), "192.168.0.100");
  EXPECT_EQ(Dotted(Allocate(1, "0.0.0.0", 4)->ip), "192.168.0.101");
}

TEST_F(AllocateAddressTest, ARequestedFreeAddressIsGivenAfterTwoSilentProbes) {
  EXPECT_EQ(AllocatedIp(1, "192.168.0.107"), "192.168.0.107");
  EXPECT_EQ(ProbesOf("192.168.0.107"), 2);

  // An address that answers is dropped at the first echo and the client gets the lowest free one
  // instead. In the next case the timeout is followed by an error, so both echoes are spent before
  // the address counts as in use.
  ScriptProbe("192.168.0.108", {ProbeOutcome::kAnswered});
  EXPECT_EQ(AllocatedIp(2, "192.168.0.108"), "192.168.0.100") << "answers at once";
  ScriptProbe("192.168.0.109", {ProbeOutcome::kTimeout, ProbeOutcome::kAccessDenied});
  EXPECT_EQ(AllocatedIp(3, "192.168.0.109"), "192.168.0.101")
      << "a probe error counts as in use";
  EXPECT_EQ(ProbesOf("192.168.0.109"), 2);

  // Here the requested address is also the lowest free one, as .100 and .101 are taken. The
  // finding made for the request must carry over to the search for a new address, or .102 would be
  // given after all.
  ScriptProbe("192.168.0.102", {ProbeOutcome::kAnswered});
  EXPECT_EQ(AllocatedIp(4, "192.168.0.102"), "192.168.0.103")
      << "the lowest free address answered its probe: it is not given as a new one";
}

TEST_F(AllocateAddressTest, RequestsOutsideThePoolOrForAHeldAddressFallThrough) {
  // The pool ends at .109, so .110 is one past it and .99 one before it. Neither these nor the
  // acknowledged .100 may cost a probe.
  EXPECT_EQ(AllocatedIp(1, "192.168.0.110"), "192.168.0.100") << "past the pool";
  EXPECT_EQ(AllocatedIp(2, "192.168.0.99"), "192.168.0.101");
  state.leases.at(0)->acknowledgedAt = 5;
  EXPECT_EQ(AllocatedIp(3, "192.168.0.100"), "192.168.0.102") << "acknowledged";
  EXPECT_EQ(ProbeCount(), 0);
}

TEST_F(AllocateAddressTest, AnOfferedAddressIsGrantedToTheClientAskingForIt) {
  // The offer to client 1 was never acknowledged, so the entry itself passes to client 2: same
  // pointer, new hardware address, and no second entry for the address.
  LeaseEntry* offered = Allocate(1);
  LeaseEntry* granted = Allocate(2, "192.168.0.100");
  EXPECT_EQ(granted, offered);
  EXPECT_EQ(granted->mac[5], 2);
  EXPECT_EQ(ProbeCount(), 0);
  EXPECT_EQ(window.lines, std::vector<std::string>{"Request for 192.168.0.100 granted"});
}

TEST_F(AllocateAddressTest, AFullPoolReusesAStaleSilentOffer) {
  FillPool(0);
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  // An offer has to be more than 120 seconds old to be reused. With all the others fresh and none
  // acknowledged, there is nothing else to take. Reuse asks for three silent echoes, where a
  // requested free address needs two.
  state.leases.at(4)->allocatedAt = now - 120;
  EXPECT_EQ(AllocatedIp(11), "none") << "120 seconds is not stale yet";
  state.leases.at(4)->allocatedAt = now - 121;
  LeaseEntry* reused = Allocate(11);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(Dotted(reused->ip), "192.168.0.104");
  EXPECT_EQ(reused->mac[5], 11);
  EXPECT_EQ(ProbesOf("192.168.0.104"), 3);
}

// The first pass takes offers alone: a lease renewed by request keeps the
// allocation time of its last discover, long past, yet is acknowledged.
TEST_F(AllocateAddressTest, AFullPoolDoesNotTakeARenewedLeaseForAStaleOffer) {
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  FillPool(now - 10);
  state.leases.at(2)->allocatedAt = now - 3600;  // renewing by request only
  state.leases.at(2)->acknowledgedAt = now - 5;
  // Index 7 has the oldest acknowledgement, 1000 seconds against 10 for most and 5 for the renewed
  // lease. Choosing by allocation time alone would wrongly pick index 2.
  state.leases.at(7)->acknowledgedAt = now - 1000;
  EXPECT_EQ(AllocatedIp(11), "192.168.0.107");
  EXPECT_EQ(ProbesOf("192.168.0.107"), 3);
}

// One full pool of ten: the leases that differ from acknowledgement time 1000, the scripted
// echoes, the address client 11 should get, and the echoes spent over all rounds.
struct OldestLeaseCase {
  const char* name;
  std::vector<std::pair<int, int32_t>> acknowledged;  // index, time; others 1000
  std::vector<std::pair<const char*, std::vector<ProbeOutcome>>> probes;
  const char* expected;
  int probeCount;
};

// GoogleTest prints a parameter through this; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const OldestLeaseCase& c, std::ostream* out) { *out << c.name; }

class OldestLeaseTest : public AllocateAddressTest,
                        public ::testing::WithParamInterface<OldestLeaseCase> {};

TEST_P(OldestLeaseTest, AFullPoolReusesTheOldestSilentAcknowledgedLease) {
  const OldestLeaseCase& c = GetParam();
  // The pool is filled first, which takes no probes, so ProbeCount() covers only the allocation
  // for client 11.
  FillPool(1000);
  for (const auto& [index, time] : c.acknowledged) state.leases.at(index)->acknowledgedAt = time;
  for (const auto& [address, results] : c.probes) ScriptProbe(address, results);
  EXPECT_EQ(AllocatedIp(11), c.expected);
  EXPECT_EQ(ProbeCount(), c.probeCount);
}

// Eight leases are probed in a round, three echoes each, so a silent round costs 24. If the oldest
// answers at its second echo it is 2 + 7 * 3 = 23, and at its first 1 + 7 * 3 = 22. When all eight
// answer at once, the two that remain make 8 + 2 * 3 = 14. Equal times go to the lower index. Read
// as unsigned, -100 is 4294967196, which makes that lease the newest, not the oldest.
INSTANTIATE_TEST_SUITE_P(
    Cases, OldestLeaseTest,
    ::testing::Values(
        OldestLeaseCase{"TheOldest", {{6, 400}, {8, 300}}, {}, "192.168.0.108", 24},
        OldestLeaseCase{"OfTwoEqualTheLower", {{6, 400}, {3, 400}}, {}, "192.168.0.103", 24},
        OldestLeaseCase{"TheOldestAnswersTheNext",
                        {{6, 400}, {3, 400}, {8, 300}},
                        {{"192.168.0.108", {ProbeOutcome::kTimeout, ProbeOutcome::kAnswered}}},
                        "192.168.0.103",
                        23},
        OldestLeaseCase{"TimesCompareUnsigned", {{0, -100}}, {}, "192.168.0.101", 24},
        OldestLeaseCase{"AllEqualTheLowest", {}, {}, "192.168.0.100", 24},
        OldestLeaseCase{"AProbeErrorCountsAsInUse",
                        {{8, 300}},
                        {{"192.168.0.108", {ProbeOutcome::kSocketError}}},
                        "192.168.0.100",
                        22},
        // A silent candidate decides only once every one before it is
        // found in use: the oldest answers at its last echo, after the
        // silent ones behind it were probed.
        OldestLeaseCase{"ASilentLaterCandidateWaitsForTheOldest",
                        {{8, 300}, {6, 400}},
                        {{"192.168.0.108",
                          {ProbeOutcome::kTimeout, ProbeOutcome::kTimeout,
                           ProbeOutcome::kUnreachable}}},
                        "192.168.0.106",
                        24},
        // The first eight all answer: the next round takes the next ones.
        OldestLeaseCase{"PastAWindowThatAllAnswers",
                        {},
                        {{"192.168.0.100", {ProbeOutcome::kAnswered}},
                         {"192.168.0.101", {ProbeOutcome::kAnswered}},
                         {"192.168.0.102", {ProbeOutcome::kAnswered}},
                         {"192.168.0.103", {ProbeOutcome::kAnswered}},
                         {"192.168.0.104", {ProbeOutcome::kAnswered}},
                         {"192.168.0.105", {ProbeOutcome::kAnswered}},
                         {"192.168.0.106", {ProbeOutcome::kAnswered}},
                         {"192.168.0.107", {ProbeOutcome::kAnswered}}},
                        "192.168.0.108",
                        14}),
    [](const ::testing::TestParamInfo<OldestLeaseCase>& info) { return info.param.name; });

// What the probes found so far decides only in order: a silent candidate
// waits while one before it is undecided, and is taken once every one
// before it is found in use.
TEST_F(AllocateAddressTest, ASilentCandidateIsTakenOnlyOnceEveryEarlierOneIsInUse) {
  FillPool(1000);
  state.leases.at(8)->acknowledgedAt = 300;  // 192.168.0.108, the oldest
  state.leases.at(6)->acknowledgedAt = 400;  // 192.168.0.106, the next
  const std::vector<uint8_t> mac = Mac(11);
  // Calls AllocateAddress directly, since the fixture's loop would answer every need at once and
  // hide the state in between.
  ProbeFindings findings = {{Ip("192.168.0.106"), AddressUse::kFree}};
  Allocation allocation =
      AllocateAddress(window, state.leases, Pool(), 0, mac.data(), 6, findings);
  EXPECT_EQ(allocation.lease, nullptr);
  // Only the oldest is asked for. The next one is already known to be free, so none of the leases
  // behind it could be chosen and probing them would be wasted.
  ASSERT_EQ(allocation.needs.size(), 1u);
  EXPECT_EQ(allocation.needs[0], (ProbeNeed{Ip("192.168.0.108"), 3}));
  // With the oldest in use, the finding for .106 now decides and no further round is needed.
  findings[Ip("192.168.0.108")] = AddressUse::kInUse;
  allocation = AllocateAddress(window, state.leases, Pool(), 0, mac.data(), 6, findings);
  ASSERT_NE(allocation.lease, nullptr);
  EXPECT_EQ(Dotted(allocation.lease->ip), "192.168.0.106");
  EXPECT_TRUE(allocation.needs.empty());
}

// Acknowledgements that fall as addresses rise made every entry the best so
// far in turn: a thousand probe sets for one discover, one after another.
// The candidates are probed together, a window of them, oldest first.
TEST_F(AllocateAddressTest, AFullPoolCostsOneRoundOfProbesWhileItsOldestLeaseIsSilent) {
  Load(PoolLines(1000, "10.1.1.0", "255.255.0.0"));
  for (int32_t i = 0; i < 1000; ++i) {
    // The index goes into the last two bytes, so 999 becomes 0x03, 0xE7. The newcomer's 0x7F7F
    // lies beyond them all and matches no lease.
    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
    LeaseEntry* entry = AllocateProbing(mac, 6);
    ASSERT_NE(entry, nullptr);
    // Times fall from 100000 to 99001, which makes the last entry the oldest.
    entry->acknowledgedAt = 100000 - i;
  }
  const uint8_t newcomer[6] = {0x02, 0, 0, 0, 0x7F, 0x7F};
  LeaseEntry* reused = AllocateProbing(newcomer, 6);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(Dotted(reused->ip), "10.1.4.231") << "the last, acknowledged first";
  // One round in all, so filling the pool needed no probes either. Its list is in order of age,
  // starting with the oldest.
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].size(), kMostReuseProbes);
  EXPECT_EQ(rounds[0][0], (ProbeNeed{Ip("10.1.4.231"), 3}));
  EXPECT_EQ(rounds[0][1], (ProbeNeed{Ip("10.1.4.230"), 3}));
  EXPECT_EQ(ProbeCount(), 3 * static_cast<int>(kMostReuseProbes));
}

TEST_F(AllocateAddressTest, AFullPoolWhoseAddressesAllAnswerGivesNothing) {
  FillPool(1);
  for (int i = 0; i < 10; ++i) {
    const std::string ip = "192.168.0." + std::to_string(100 + i);
    // Each address answers only at its third echo, so no lease may be judged silent after two.
    ScriptProbe(ip.c_str(), {ProbeOutcome::kTimeout, ProbeOutcome::kTimeout,
                             ProbeOutcome::kAnswered});
  }
  EXPECT_EQ(AllocatedIp(12), "none");
  EXPECT_EQ(ProbeCount(), 30) << "every lease was probed three times";
  EXPECT_EQ(rounds.size(), 2u) << "eight, then the other two";
}

TEST_F(AllocateAddressTest, NoPoolGivesNothing) {
  LoadPool(0);
  EXPECT_EQ(AllocatedIp(1), "none");
  EXPECT_EQ(AllocatedIp(1, "192.168.0.100"), "none");
}

TEST_F(AllocateAddressTest, ATableThatCouldNotBeSizedTakesNoLease) {
  // The failed load raises one alert and leaves a table without room. The pool size is then set by
  // hand, so that the choice finds addresses to give but nowhere to store a lease.
  LoadPool(-1);
  ASSERT_EQ(window.alerts.size(), 1u);
  state.settings.record.poolSize = 10;  // as if the pool could be had, but not the table
  EXPECT_EQ(AllocatedIp(1), "none");
  EXPECT_EQ(AllocatedIp(1, "192.168.0.105"), "none");
  EXPECT_EQ(state.leases.leaseCount(), 0);
}

// A declined address is in use by some host that the probes may not see at
// once; its entry has no hardware address and goes out by the probes alone.
TEST_F(AllocateAddressTest, ADeclinedAddressIsNeitherReturnedNorGranted) {
  // The entry stays in the table and keeps its address taken, but without a hardware address.
  // Client 1 therefore no longer finds it, and unlike an ordinary offer it is not handed to a
  // client that asks for it.
  ForgetLeaseHolder(state.leases, Allocate(1));
  EXPECT_EQ(AllocatedIp(1), "192.168.0.101") << "not its previous lease";
  EXPECT_EQ(AllocatedIp(2, "192.168.0.100"), "192.168.0.102") << "not granted";
  EXPECT_EQ(ProbeCount(), 0) << "a held address is not probed for a request";
  // The forgotten entry must not be taken for the lease of a client that sends six zero bytes; if
  // it were, this client would get .100 back.
  const uint8_t noAddress[6] = {};
  LeaseEntry* nobody = AllocateProbing(noAddress, 6);
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(Dotted(nobody->ip), "192.168.0.103") << "found by no hardware address";
}

TEST_F(AllocateAddressTest, AFullPoolReusesADeclinedAddressOnlyWhenItStaysSilent) {
  LoadPool(2);
  LeaseEntry* declined = Allocate(1);
  // Acknowledged just now, so the second address can be had only through the probes of the reuse
  // pass.
  Allocate(2)->acknowledgedAt = static_cast<int32_t>(std::time(nullptr));
  ForgetLeaseHolder(state.leases, declined);
  ScriptProbe("192.168.0.100", {ProbeOutcome::kTimeout, ProbeOutcome::kAnswered});
  ScriptProbe("192.168.0.101", {ProbeOutcome::kAnswered});
  // Both addresses answer: .100 at its second echo, .101 at its first. That uses up the scripts,
  // so the next attempt finds .100 silent for three echoes, and 2 + 3 makes the 5 counted below.
  EXPECT_EQ(AllocatedIp(1), "none");
  EXPECT_EQ(ProbesOf("192.168.0.100"), 2);
  EXPECT_EQ(AllocatedIp(3), "192.168.0.100") << "silent now, after three probes";
  EXPECT_EQ(ProbesOf("192.168.0.100"), 5);
}

TEST_F(AllocateAddressTest, AReleasedAddressIsGrantedToAnotherClientAtOnce) {
  LeaseEntry* released = Allocate(1);
  // With both times at zero the entry counts as not acknowledged, so it goes to the client asking
  // for it just as an offer does, although its old holder is still recorded in it.
  released->allocatedAt = released->acknowledgedAt = 0;
  EXPECT_EQ(Allocate(2, "192.168.0.100"), released);
  EXPECT_EQ(released->mac[5], 2);
  EXPECT_EQ(ProbeCount(), 0);
}

// The network and broadcast addresses of the pool start's subnet are never
// given, whichever step would give them; a subnet of two has neither.
struct SubnetEdgeCase {
  const char* name;
  const char* start;
  int size;
  const char* mask;
  const char* requested;  // by every client
  std::vector<std::string> given;  // to clients 1, 2, ... in turn
};

void PrintTo(const SubnetEdgeCase& c, std::ostream* out) { *out << c.name; }

class SubnetEdgeTest : public AllocateAddressTest,
                       public ::testing::WithParamInterface<SubnetEdgeCase> {};

TEST_P(SubnetEdgeTest, IsNeverGiven) {
  const SubnetEdgeCase& c = GetParam();
  Load(PoolLines(c.size, c.start, c.mask));
  std::vector<std::string> given;
  for (uint8_t client = 1; client <= c.given.size(); ++client)
    given.push_back(AllocatedIp(client, c.requested));
  EXPECT_EQ(given, c.given);
  // An edge address asked for is refused before any probe, and the client left over finds only
  // fresh offers, which are not up for reuse.
  EXPECT_EQ(ProbeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubnetEdgeTest,
    ::testing::Values(
        SubnetEdgeCase{"ThePoolRunsOverTheBroadcastAddress", "10.77.0.252", 6,
                       "255.255.255.0", "0.0.0.0",
                       {"10.77.0.252", "10.77.0.253", "10.77.0.254", "10.77.1.0",
                        "10.77.1.1", "none"}},
        SubnetEdgeCase{"ThePoolBeginsAtTheNetworkAddress", "10.77.0.0", 3,
                       "255.255.255.0", "0.0.0.0", {"10.77.0.1", "10.77.0.2", "none"}},
        SubnetEdgeCase{"TheBroadcastAddressAskedForIsNotGranted", "10.77.0.250", 6,
                       "255.255.255.0", "10.77.0.255", {"10.77.0.250"}},
        SubnetEdgeCase{"TheNetworkAddressAskedForIsNotGranted", "10.77.0.0", 6,
                       "255.255.255.0", "10.77.0.0", {"10.77.0.1"}},
        SubnetEdgeCase{"ASubnetOfTwoHasNeither", "10.77.0.0", 2, "255.255.255.254",
                       "0.0.0.0", {"10.77.0.0", "10.77.0.1"}}),
    [](const ::testing::TestParamInfo<SubnetEdgeCase>& info) { return info.param.name; });

// state.leases made under a wider mask: once the mask makes one of them the
// broadcast address, the reuse passes pass it over, the oldest as it is,
// and its holder chooses afresh.
TEST_F(AllocateAddressTest, ANarrowedMasksBroadcastAddressIsNotReused) {
  Load(PoolLines(2, "10.77.0.254", "255.255.0.0"));
  Allocate(1)->acknowledgedAt = 500;
  Allocate(2)->acknowledgedAt = 100;  // 10.77.0.255, the oldest
  ASSERT_EQ(Dotted(state.leases.at(1)->ip), "10.77.0.255");
  state.settings.record.mask = Ip("255.255.255.0");
  // The older lease is passed over without a probe, so .254 goes to client 3 although its
  // acknowledgement, 500, is later than 100.
  EXPECT_EQ(AllocatedIp(3), "10.77.0.254");
  EXPECT_EQ(ProbeCount(), 3) << "the one probed";
  state.leases.at(0)->acknowledgedAt = 0;  // an offer, stale long ago
  state.leases.at(0)->allocatedAt = 1;
  EXPECT_EQ(AllocatedIp(4), "10.77.0.254") << "a stale offer, not the broadcast";
  // Client 2 still has its entry for .255 but may not have it back. The only other address has
  // just been offered to client 4 and is not stale, so nothing is left.
  EXPECT_EQ(AllocatedIp(2), "none") << "its holder loses it";
}

// A fixed address inside the pool went to the fixed client and to the next
// dynamic client alike.
class FixedAddressInPoolTest : public AllocateAddressTest {
 protected:
  void SetUp() override {
    // Calls ServiceTest::SetUp directly, leaving out the step between that would load a pool
    // without fixed addresses. Two of the ten are fixed here, so eight remain for dynamic clients.
    ServiceTest::SetUp();
    Load(PoolLines(10) + "02:00:00:BB:00:01=192.168.0.100\n" +
         "02:00:00:bb:00:02=192.168.0.102\n");
  }
};

TEST_F(FixedAddressInPoolTest, ANewAddressIsNoOnesFixedAddress) {
  EXPECT_EQ(AllocatedIp(1), "192.168.0.101");
  EXPECT_EQ(AllocatedIp(2), "192.168.0.103") << "a name in lower case counts too";
  EXPECT_EQ(AllocatedIp(3), "192.168.0.104");
  EXPECT_EQ(ProbeCount(), 0);
}

TEST_F(FixedAddressInPoolTest, ARequestedFixedAddressIsNeitherProbedNorGranted) {
  EXPECT_EQ(AllocatedIp(1, "192.168.0.102"), "192.168.0.101");
  EXPECT_EQ(ProbeCount(), 0);
  // An offer made before the operator fixed its address.
  LeaseEntry* offered = StoreLease(state.leases, nullptr, Ip("192.168.0.105"), Mac(9).data(), 6);
  EditIni("02:00:00:BB:00:05=192.168.0.105\n");
  EXPECT_EQ(AllocatedIp(2, "192.168.0.105"), "192.168.0.100")
      << "the old fixed addresses are gone with the edit";
  EXPECT_EQ(offered->mac[5], 9) << "not granted";
}

TEST_F(FixedAddressInPoolTest, APreviousLeaseThatBecameFixedIsGivenUp) {
  LeaseEntry* previous = Allocate(1);
  ASSERT_EQ(Dotted(previous->ip), "192.168.0.101");
  previous->acknowledgedAt = 500;
  EditIni("02:00:00:BB:00:03=192.168.0.101\n");
  EXPECT_EQ(AllocatedIp(1), "192.168.0.100");
  // Giving up clears the hardware address and the acknowledgement of the old entry. Otherwise the
  // client would have two entries, and a lookup by its address could return the one now fixed for
  // another host.
  EXPECT_FALSE(HasHardwareAddress(*previous));
  EXPECT_EQ(previous->acknowledgedAt, 0);
  EXPECT_EQ(FindLeaseByMac(state.leases, Mac(1).data(), 6)->ip, Ip("192.168.0.100"));
}

TEST_F(FixedAddressInPoolTest, WhenEveryFreeAddressIsFixedALeaseIsReused) {
  // Eight clients use up the addresses that are not fixed. The table still has room for two more,
  // so reuse has to start when no address can be given, not only when the table is full. Times run
  // from 1001 to 1008, so client 1's .101 is the oldest.
  for (uint8_t client = 1; client <= 8; ++client)
    Allocate(client)->acknowledgedAt = 1000 + client;
  ASSERT_EQ(state.leases.leaseCount(), 8);
  EXPECT_EQ(AllocatedIp(9), "192.168.0.101") << "acknowledged longest ago";
  EXPECT_EQ(ProbesOf("192.168.0.101"), 3);
  EXPECT_EQ(ProbeCount(), 24) << "the eight probed together";
}

TEST_F(FixedAddressInPoolTest, ReuseNeverTakesAFixedAddress) {
  // Loads a pool of three without the fixed addresses, so clients 1 to 3 get .100 to .102.
  LoadPool(3);
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  LeaseEntry* stale = Allocate(1);
  stale->allocatedAt = now - 500;
  LeaseEntry* oldest = Allocate(2);
  oldest->acknowledgedAt = 100;
  Allocate(3)->acknowledgedAt = 200;
  // Fixes the addresses of both tempting candidates, the stale offer and the oldest lease. That
  // leaves .102, the most recently acknowledged, and its three echoes are the only ones. Both
  // other entries keep their holders.
  EditIni("02:00:00:BB:00:01=192.168.0.100\n02:00:00:BB:00:02=192.168.0.101\n");
  EXPECT_EQ(AllocatedIp(4), "192.168.0.102");
  EXPECT_EQ(ProbeCount(), 3) << "the fixed addresses are not even probed";
  EXPECT_EQ(stale->mac[5], 1);
  EXPECT_EQ(oldest->mac[5], 2);
}

class FixedAddressSetTest : public ServiceTest {
 protected:
  // Builds the set anew for each question, so it shows the stores as they are at that moment.
  bool Fixed(const char* address) { return FixedAddressSet(state.settings).Contains(Ip(address)); }
};

TEST_F(FixedAddressSetTest, HoldsTheAddressOfEveryHardwareAddressName) {
  Load(PoolLines(10) +
       "02:00:00:BB:00:01=192.168.0.100\n"
       "02:00:00:bb:00:02=192.168.0.101\n"
       "02:00:00:BB:00:03=not an address\n"
       "02:00:00:BB:00:0=192.168.0.103\n"
       "02-00-00-BB-00-04=192.168.0.104\n"
       "02:00:00:BB:00:0G=192.168.0.105\n"
       "AddOptionValue1=192.168.0.106\n"
       "02:00:00:BB:00:07=\n");
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("02:00:00:BB:00:07", "192.168.0.107"),
                        StoreValue::Text("02:00:00:BB:00:08", "10.9.9.9")}));
  struct Case {
    const char* address;
    bool fixed;
  };
  const Case cases[] = {
      {"192.168.0.100", true},  {"192.168.0.101", true},  {"192.168.0.103", false},
      {"192.168.0.104", true},  {"192.168.0.105", false}, {"192.168.0.106", false},
      {"192.168.0.107", true},  {"10.9.9.9", true},       {"255.255.255.255", false},
      {"192.168.0.109", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.address), c.fixed) << c.address;
}

TEST_F(FixedAddressSetTest, IsEmptyWithoutFixedAddresses) {
  Load(PoolLines(10));
  EXPECT_FALSE(Fixed("192.168.0.100"));
  // An empty set must not seem to hold the zero address.
  EXPECT_FALSE(Fixed("0.0.0.0"));
}

class LookupStaticAddressTest : public ServiceTest {
 protected:
  // Turns the optional into text, so that a client without a fixed address reads "none" in a
  // failure and cannot be mistaken for one with an address.
  std::string FixedOf(const DhcpMessage& message) {
    const std::optional<uint32_t> fixed = LookupStaticAddress(state.settings, message);
    return fixed ? Dotted(*fixed) : "none";
  }
};

TEST_F(LookupStaticAddressTest, FindsFixedAddressesOfEthernetClients) {
  Load("00:0C:29:3A:4B:5C=192.168.1.50\n02:00:00:00:00:07=not an address\n");
  struct Case {
    uint8_t htype, hlen, last;
    const char* expected;
  };
  // Hardware types 1 and 6 are accepted with a length of six. A length of 16 or type 2 finds
  // nothing even though the bytes match a name, and a last byte of 0x5D is simply another client.
  const Case cases[] = {
      {1, 6, 0x5C, "192.168.1.50"},    {6, 6, 0x5C, "192.168.1.50"},
      {1, 16, 0x5C, "none"}, {2, 6, 0x5C, "none"},
      {1, 6, 0x5D, "none"},
  };
  for (const Case& c : cases) {
    const DhcpMessage message =
        Request(1, {0x00, 0x0C, 0x29, 0x3A, 0x4B, c.last}).Hardware(c.htype, c.hlen).Build();
    EXPECT_EQ(FixedOf(message), c.expected)
        << int(c.htype) << "/" << int(c.hlen) << "/" << int(c.last);
  }
  // The name matches this client but its value is not an address, so the lookup has to report none
  // and not hand out whatever the failed parse gave.
  const DhcpMessage bad = Request(1, {2, 0, 0, 0, 0, 7}).Build();
  EXPECT_FALSE(LookupStaticAddress(state.settings, bad));
}

// ipconfig /all prints 02-00-00-00-00-CD; people copy it as it stands, or
// type it in lower case.
TEST_F(LookupStaticAddressTest, ANameNamesItsClientInDashFormAndInEitherCase) {
  const DhcpMessage client = Request(1, {0x02, 0, 0, 0, 0, 0xCD}).Build();
  struct Case {
    const char* name;
    const char* expected;
  };
  // Either separator will do, but one name has to keep to it throughout: a dash form ending in a
  // colon, dots, or a missing separator name no client.
  const Case cases[] = {
      {"02:00:00:00:00:CD", "10.0.0.5"}, {"02-00-00-00-00-CD", "10.0.0.5"},
      {"02-00-00-00-00-cd", "10.0.0.5"}, {"02:00:00:00:00:cd", "10.0.0.5"},
      {"02-00-00-00-00:CD", "none"}, {"02.00.00.00.00.CD", "none"},
      {"0200-00-00-00-CD", "none"},
  };
  for (const Case& c : cases) {
    // Each load replaces the file, so only the name under test can match.
    Load(std::string(c.name) + "=10.0.0.5\n");
    EXPECT_EQ(FixedOf(client), c.expected) << c.name;
  }
  // From the second store alike (Wine's registry), where the file has none.
  Load("");
  ASSERT_TRUE(SecondStoreWriteValues(
      SettingsKeyPath, {StoreValue::Text("02-00-00-00-00-cd", "10.0.0.6")}));
  EXPECT_EQ(FixedOf(client), "10.0.0.6");
}

}  // namespace
