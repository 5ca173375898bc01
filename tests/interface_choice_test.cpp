// The choice of the interfaces served: the list as the operator writes it,
// its match against the host's interfaces, and the filter by arrival index
// with the host's real listing and a real ini file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/core_settings.h"
#include "config/interface_choice.h"
#include "platform/host.h"
#include "tests/service_fixture.h"

namespace {

std::vector<std::string> Texts(const std::vector<InterfaceItem>& items) {
  std::vector<std::string> texts;
  for (const InterfaceItem& item : items)
    texts.push_back((item.isAddress ? "@" : "") + item.text);
  return texts;
}

TEST(ParseInterfaceList, TakesNamesAndAddressesBetweenCommas) {
  struct Case {
    const char* text;
    std::vector<std::string> items;  // "@" marks an address
  };
  const Case cases[] = {
      {"", {}},
      {"eth0", {"eth0"}},
      {"eth0,eth1", {"eth0", "eth1"}},
      {" eth0 ,\teth1\t", {"eth0", "eth1"}},
      {"eth0,,eth1", {"eth0", "eth1"}},
      {",eth0,", {"eth0"}},
      {" , ,\t", {}},
      {"Local Area Connection", {"Local Area Connection"}},
      {"10.0.0.1", {"@10.0.0.1"}},
      {"eth0, 10.0.0.1 ,10.0.1.1", {"eth0", "@10.0.0.1", "@10.0.1.1"}},
      {"10.1", {"10.1"}},            // inet_addr reads it; nobody writes it so
      {"010.0.0.1", {"010.0.0.1"}},  // octal to inet_addr
      {"10.0.0.256", {"10.0.0.256"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Texts(ParseInterfaceList(c.text)), c.items) << "\"" << c.text << "\"";
}

TEST(ParseInterfaceList, KeepsTheAddressInNetworkOrder) {
  const std::vector<InterfaceItem> items = ParseInterfaceList("192.168.5.1");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].address, ParseAddress("192.168.5.1"));
}

InterfaceAddress On(const char* address, const char* mask) {
  return {ParseAddress(address), ParseAddress(mask)};
}

// Loopback, a Windows adapter with its two names, and a link without an
// address, at indexes apart from their places.
const std::vector<HostInterface> kHost = {
    {1, {"lo"}, {On("127.0.0.1", "255.0.0.0")}},
    {9, {"Ethernet 2", "{4F2C0A11-77B3-4B1E-9D0C-2A6F1C3B5E70}"},
     {On("10.0.0.1", "255.255.255.0"), On("10.0.5.1", "255.255.255.0")}},
    {4, {"eth1"}, {}},
};

TEST(ChosenIndexes, MatchesNamesAnyCaseAndAddressesByIndex) {
  struct Case {
    const char* list;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {"eth1", {4}},
      {"ETH1", {4}},
      {"ethernet 2", {9}},
      {"{4f2c0a11-77b3-4b1e-9d0c-2a6f1c3b5e70}", {9}},
      {"10.0.0.1", {9}},
      {"10.0.5.1", {9}},  // its second address
      {"10.0.0.2", {}},   // on its subnet, but not its address
      {"eth", {}},        // no name is taken by its beginning
      {"Ethernet", {}},
      {"eth1, 10.0.0.1", {4, 9}},
      {"eth1, eth1", {4}},
      {"nothere", {}},
      {"127.0.0.1, lo", {1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChosenIndexes(ParseInterfaceList(c.list), kHost), c.indexes) << c.list;
}

// What is served, and by which rule, as the start's line and --check say
// it: without a list the interfaces with an address on the pool's subnet
// (IP_Pool under Mask), every one while none has; "*" every one.
TEST(ServedInterfacesText, NamesTheRuleAndWhatItChose) {
  struct Case {
    const char* list;
    const char* poolStart;
    const char* mask;
    std::string text;
  };
  const std::string onPool =
      "Ethernet 2 (10.0.0.1/255.255.255.0) (10.0.5.1/255.255.255.0)";
  const Case cases[] = {
      {"", "10.0.0.100", "255.255.255.0",
       "the interfaces on the pool's subnet, as Interfaces is not set: " + onPool},
      {"", "10.0.5.7", "255.255.255.0",  // by its second address
       "the interfaces on the pool's subnet, as Interfaces is not set: " + onPool},
      {"", "10.0.200.1", "255.255.0.0",
       "the interfaces on the pool's subnet, as Interfaces is not set: " + onPool},
      {"", "10.0.1.100", "255.255.255.0",  // beside its subnets, not on one
       "every interface, as Interfaces is not set and none is on the pool's subnet"},
      {"", "127.0.0.9", "255.0.0.0",
       "the interfaces on the pool's subnet, as Interfaces is not set: lo "
       "(127.0.0.1/255.0.0.0)"},
      {"*", "10.0.0.100", "255.255.255.0",
       "every interface, as Interfaces is *; on the pool's subnet: " + onPool},
      {" * ", "10.9.0.100", "255.255.255.0",
       "every interface, as Interfaces is *; on the pool's subnet: none"},
      {"eth1, *", "10.0.0.100", "255.255.255.0",
       "every interface, as Interfaces is *; on the pool's subnet: " + onPool},
      {"eth1", "10.0.0.100", "255.255.255.0", "only the interfaces in Interfaces: eth1"},
      {"nothere", "10.0.0.100", "255.255.255.0", "only the interfaces in Interfaces: none"},
  };
  for (const Case& c : cases) {
    DhcpSettings record = {};
    record.poolStart = ParseAddress(c.poolStart);
    record.mask = ParseAddress(c.mask);
    EXPECT_EQ(ServedInterfacesText(ParseInterfaceList(c.list), record, kHost), c.text)
        << "\"" << c.list << "\" with " << c.poolStart << "/" << c.mask;
  }
}

// The host's own listing, for the tests that run the real choice.
class InterfaceChoiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    host_ = HostInterfaces();
    if (host_.empty()) GTEST_SKIP() << "the host lists no interface";
  }

  // No list: as the service starts without the setting.
  void TearDown() override {
    if (!host_.empty()) {
      Load("");
      ChooseInterfaces(state.settings, {});
      LoadInterfaceChoice(window, state.settings);
    }
    ServiceTest::TearDown();
  }

  // Loads the settings and the choice from these ini lines.
  void Start(const std::string& lines) {
    Load(lines);
    LoadInterfaceChoice(window, state.settings);
  }

  // An index that no interface of the host has.
  int StrangeIndex() const {
    int most = 0;
    for (const HostInterface& entry : host_) most = std::max(most, entry.index);
    return most + 1000;
  }

  static std::string DropLine(const std::string& name) {
    return "Request on interface " + name + " not served: not in Interfaces";
  }

  std::vector<HostInterface> host_;
};

// A pool off every link of the host: no interface is on its subnet, so
// every one is served, as with "*".
TEST_F(InterfaceChoiceTest, WithoutTheSettingAPoolOffEveryLinkServesEveryInterface) {
  struct Case {
    const char* interfaces;
    const char* line;
  };
  const Case cases[] = {
      {"", "Serving every interface, as Interfaces is not set and none is on the pool's "
           "subnet"},
      {"Interfaces=*\n", "Serving every interface, as Interfaces is *; on the pool's "
                         "subnet: none"},
  };
  for (const Case& c : cases) {
    window.lines.clear();
    Start(std::string("IP_Pool=10.254.77.10\nMask=255.255.255.0\nPoolSize=5\n") + c.interfaces);
    ASSERT_EQ(window.lines, std::vector<std::string>({c.line}));
    window.lines.clear();
    for (const HostInterface& entry : host_)
      EXPECT_TRUE(InterfaceServed(entry.index, window, state.settings)) << entry.names[0];
    EXPECT_TRUE(InterfaceServed(StrangeIndex(), window, state.settings));
    EXPECT_TRUE(window.lines.empty());
  }
}

// Without the setting, a pool on one interface's subnet serves that one
// alone: any other arrival index is dropped with the line that names its
// interface and the rule; one the platform could not tell is served.
TEST_F(InterfaceChoiceTest, WithoutTheSettingOnlyTheInterfacesOnThePoolsSubnetAreServed) {
  const auto withAddress = std::find_if(host_.begin(), host_.end(), [](const HostInterface& e) {
    return !e.addresses.empty();
  });
  if (withAddress == host_.end()) GTEST_SKIP() << "no interface has an IPv4 address";
  Start("IP_Pool=" + std::string(FormatAddress(withAddress->addresses[0].address).text) +
        "\nMask=255.255.255.255\nPoolSize=1\n");
  window.lines.clear();
  EXPECT_TRUE(InterfaceServed(withAddress->index, window, state.settings));
  EXPECT_TRUE(InterfaceServed(0, window, state.settings));
  std::vector<std::string> expected;
  for (const HostInterface& entry : host_) {
    if (&entry == &*withAddress) continue;
    EXPECT_FALSE(InterfaceServed(entry.index, window, state.settings)) << entry.names[0];
    expected.push_back("Request on interface " + entry.names[0] +
                       " not served: not on the pool's subnet");
  }
  EXPECT_EQ(window.lines, expected);
}

// The one named is served; any other arrival index is dropped, with the
// line that names its interface.
TEST_F(InterfaceChoiceTest, OnlyTheNamedInterfaceIsServed) {
  const HostInterface& chosen = host_[0];
  Start("Interfaces= " + chosen.names[0] + " \n");
  EXPECT_EQ(window.lines,
            std::vector<std::string>({"Serving only the interfaces in Interfaces: " +
                                      chosen.names[0]}));
  window.lines.clear();
  EXPECT_TRUE(InterfaceServed(chosen.index, window, state.settings));
  EXPECT_TRUE(window.lines.empty());
  std::vector<std::string> expected;
  for (size_t i = 1; i < host_.size(); ++i) {
    EXPECT_FALSE(InterfaceServed(host_[i].index, window, state.settings)) << host_[i].names[0];
    expected.push_back(DropLine(host_[i].names[0]));
  }
  EXPECT_FALSE(InterfaceServed(StrangeIndex(), window, state.settings));
  expected.push_back(DropLine("#" + std::to_string(StrangeIndex())));
  EXPECT_EQ(window.lines, expected);
}

TEST_F(InterfaceChoiceTest, AnAddressChoosesItsInterface) {
  const auto withAddress = std::find_if(host_.begin(), host_.end(), [](const HostInterface& e) {
    return !e.addresses.empty();
  });
  if (withAddress == host_.end()) GTEST_SKIP() << "no interface has an IPv4 address";
  Start(std::string("Interfaces=") + FormatAddress(withAddress->addresses[0].address).text +
        "\n");
  window.lines.clear();
  EXPECT_TRUE(InterfaceServed(withAddress->index, window, state.settings));
  EXPECT_FALSE(InterfaceServed(StrangeIndex(), window, state.settings));
}

// An item that names nothing is warned about at start; the others still
// choose their interfaces.
TEST_F(InterfaceChoiceTest, AnItemThatNamesNoInterfaceIsWarnedAbout) {
  Start("Interfaces=no-such-link-7, " + host_[0].names[0] + ",\n");
  ASSERT_EQ(window.lines.size(), 2u);
  EXPECT_EQ(window.lines[0], "Interfaces: no-such-link-7 names no interface of this host");
  EXPECT_TRUE(InterfaceServed(host_[0].index, window, state.settings));
}

// The console's list takes the place of the setting; an empty one leaves
// it to the setting.
TEST_F(InterfaceChoiceTest, AGivenListTakesThePlaceOfTheSetting) {
  ChooseInterfaces(state.settings, {"no-such-link-7"});
  Start("Interfaces=" + host_[0].names[0] + "\n");
  EXPECT_FALSE(InterfaceServed(host_[0].index, window, state.settings));
  ChooseInterfaces(state.settings, {});
  Start("Interfaces=" + host_[0].names[0] + "\n");
  EXPECT_TRUE(InterfaceServed(host_[0].index, window, state.settings));
}

// Without the setting the start names the interfaces on the pool's
// subnet, with their addresses, and no other.
TEST_F(InterfaceChoiceTest, TheStartNamesTheInterfacesOnThePoolsSubnet) {
  const auto withAddress = std::find_if(host_.begin(), host_.end(), [](const HostInterface& e) {
    return !e.addresses.empty();
  });
  if (withAddress == host_.end()) GTEST_SKIP() << "no interface has an IPv4 address";
  const InterfaceAddress& address = withAddress->addresses[0];
  const std::string at = FormatAddress(address.address).text;
  Start("IP_Pool=" + std::to_string(static_cast<int32_t>(address.address)) +
        "\nMask=-1\nPoolSize=1\n");
  ASSERT_EQ(window.lines.size(), 1u);
  EXPECT_NE(window.lines[0].find(withAddress->names[0] + " (" + at + "/"), std::string::npos)
      << window.lines[0];
  for (const HostInterface& entry : host_) {
    if (&entry == &*withAddress) continue;
    EXPECT_EQ(window.lines[0].find(" " + entry.names[0] + " ("), std::string::npos)
        << window.lines[0];
  }
}

}  // namespace
