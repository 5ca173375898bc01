// What the table of settings itself promises: one row per name, each name
// known in any case, defaults a read can give, and the slots' rows each in
// their own slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "config/setting_table.h"
#include "config/settings.h"
#include "tests/store_support.h"

namespace {

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Names compare without regard to case: two rows of one name would read one
// value into two fields.
TEST(SettingTable, EachNameIsOneRowsAndKnownInAnyCase) {
  std::set<std::string> names;
  for (const SettingDescriptor& row : SettingDescriptors) {
    if (row.form == ValueForm::kHardwareAddressMap) continue;
    EXPECT_TRUE(names.insert(Lowered(row.name)).second) << row.name;
    EXPECT_TRUE(IsSettingName(row.name)) << row.name;
    EXPECT_TRUE(IsSettingName(Lowered(row.name))) << row.name;
  }
  EXPECT_TRUE(IsSettingName("02-00-00-00-00-cd"));
  for (const char* unknown : {"PoolSzie", "AddOptionNumber11", "02:00:00:00:00", ""})
    EXPECT_FALSE(IsSettingName(unknown)) << unknown;
}

// A default that no read can give would serve a value the operator could
// not write, or be refused at every start without a stored value.
TEST(SettingTable, EachNumbersDefaultLiesWithinItsBounds) {
  for (const SettingDescriptor& row : SettingDescriptors) {
    if (row.form != ValueForm::kNumber) continue;
    EXPECT_GE(row.fallback, row.bounds.least) << row.name;
    EXPECT_LE(row.fallback, row.bounds.most) << row.name;
  }
}

TEST(SettingTable, EachSlotsNamesReadIntoThatSlot) {
  StoreSandbox sandbox;
  std::string ini = "[DHCP]\n";
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot)
    ini += std::string(ExtraOptionNumberName(slot).text) + "=" + std::to_string(100 + slot) +
           "\n" + ExtraOptionValueName(slot).text + "=v" + std::to_string(slot) + "\n";
  sandbox.WriteIni(ini);
  DhcpSettings record;
  ReadSettingsRecord(sandbox.iniPath().c_str(), &record);
  for (int slot = 1; slot <= kExtraOptionSlots; ++slot) {
    EXPECT_EQ(record.extraOptions[slot - 1].number, 100 + slot) << slot;
    EXPECT_EQ(std::string(record.extraOptions[slot - 1].value), "v" + std::to_string(slot))
        << slot;
  }
}

}  // namespace
