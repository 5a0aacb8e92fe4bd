#include "run/menu_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A 64-byte record with each field padded by spaces to its width.
std::string Record(const std::string& name, const std::string& rom,
                   const std::string& bankswitch, const std::string& startup) {
  auto pad = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return pad(name, 40) + pad(rom, 8) + pad(bankswitch, 8) + pad(startup, 8);
}

TEST(MenuEntryTest, DefaultEntryIsEmpty) {
  MenuEntry entry;
  EXPECT_STREQ(entry.GetName(), "");
  EXPECT_STREQ(entry.GetRomFile(), "");
  EXPECT_STREQ(entry.GetBankswitchFile(), "");
  EXPECT_STREQ(entry.GetStartupFile(), "");
}

TEST(MenuEntryTest, SplitsARecordAndStripsTrailingSpaces) {
  CaptureStdout();
  MenuEntry entry(Record(" Space Game ", "SPACE", "BANK", "START").c_str());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_STREQ(entry.GetName(), " Space Game");
  EXPECT_STREQ(entry.GetRomFile(), "SPACE");
  EXPECT_STREQ(entry.GetBankswitchFile(), "BANK");
  EXPECT_STREQ(entry.GetStartupFile(), "START");
}

TEST(MenuEntryTest, FullWidthFieldsAreKeptWhole) {
  const std::string name(40, 'N');
  MenuEntry entry((name + "ROMROMRO" + "BANKBANK" + "STARTSTA").c_str());
  EXPECT_EQ(entry.GetName(), name);
  EXPECT_STREQ(entry.GetRomFile(), "ROMROMRO");
  EXPECT_STREQ(entry.GetBankswitchFile(), "BANKBANK");
  EXPECT_STREQ(entry.GetStartupFile(), "STARTSTA");
}

TEST(MenuEntryTest, OnlySpacesAreStripped) {
  MenuEntry entry(Record("Tabbed\t", "ROM\t", "       ", "\n").c_str());
  EXPECT_STREQ(entry.GetName(), "Tabbed\t");
  EXPECT_STREQ(entry.GetRomFile(), "ROM\t");
  EXPECT_STREQ(entry.GetBankswitchFile(), "");
  EXPECT_STREQ(entry.GetStartupFile(), "\n");
}

TEST(MenuEntryTest, CharactersPastTheRecordAreIgnored) {
  MenuEntry entry((Record("Game", "ROM", "", "") + "EXTRA").c_str());
  EXPECT_STREQ(entry.GetStartupFile(), "");
}

TEST(MenuEntryTest, ShortRecordIsReportedAndLeavesFieldsEmpty) {
  MenuEntry entry(Record("Old", "OLD", "B", "S").c_str());
  CaptureStdout();
  entry.Set("short\n");
  EXPECT_EQ(
      GetCapturedStdout(),
      "Problem reading in a menu entry \"short\n\"\n len 6 and LINE_LEN = 64");
  EXPECT_STREQ(entry.GetName(), "");
  EXPECT_STREQ(entry.GetRomFile(), "");
  EXPECT_STREQ(entry.GetBankswitchFile(), "");
  EXPECT_STREQ(entry.GetStartupFile(), "");
}

TEST(MenuEntryTest, DescribeShowsFieldsAsTheyStand) {
  MenuEntry entry(Record("Game", "ROM", "", "S").c_str());
  EXPECT_STREQ(entry.Describe(),
               ">Game                                    <->ROM     <->        "
               "<->S       <");
  entry.GetName();
  entry.GetRomFile();
  EXPECT_STREQ(entry.Describe(), ">Game<->ROM<->        <->S       <");
}

}  // namespace
