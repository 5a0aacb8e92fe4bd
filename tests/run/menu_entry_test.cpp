/*
 * Checks how a menu record of 64 characters is cut into a name of 40 and three file names of 8.
 * The fields are first held with their padding; a getter strips the trailing spaces of its own
 * field in place, so what Describe shows depends on which getters ran before it. A record that is
 * too short is reported on standard output and leaves the fields empty.
 */
#include "run/menu_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(MenuEntryTest, DefaultEntryIsEmpty) {
  MenuEntry entry;
  EXPECT_STREQ(entry.GetName(), "");
  EXPECT_STREQ(entry.GetRomFile(), "");
  EXPECT_STREQ(entry.GetBankswitchFile(), "");
  EXPECT_STREQ(entry.GetStartupFile(), "");
}

TEST(MenuEntryTest, SplitsARecordAndStripsTrailingSpaces) {
  CaptureStdout();
  MenuEntry entry(MenuRecord(" Space Game ", "SPACE", "BANK", "START").c_str());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_STREQ(entry.GetName(), " Space Game");
  EXPECT_STREQ(entry.GetRomFile(), "SPACE");
  EXPECT_STREQ(entry.GetBankswitchFile(), "BANK");
  EXPECT_STREQ(entry.GetStartupFile(), "START");
}

TEST(MenuEntryTest, FullWidthFieldsAreKeptWhole) {
  const std::string name(40, 'N');
  // 40 + 8 + 8 + 8 = 64: no field has a space at its end, so one that ran on into the next would
  // show here.
  MenuEntry entry((name + "ROMROMRO" + "BANKBANK" + "STARTSTA").c_str());
  EXPECT_EQ(entry.GetName(), name);
  EXPECT_STREQ(entry.GetRomFile(), "ROMROMRO");
  EXPECT_STREQ(entry.GetBankswitchFile(), "BANKBANK");
  EXPECT_STREQ(entry.GetStartupFile(), "STARTSTA");
}

TEST(MenuEntryTest, OnlySpacesAreStripped) {
  MenuEntry entry(MenuRecord("Tabbed\t", "ROM\t", "       ", "\n").c_str());
  EXPECT_STREQ(entry.GetName(), "Tabbed\t");
  EXPECT_STREQ(entry.GetRomFile(), "ROM\t");
  EXPECT_STREQ(entry.GetBankswitchFile(), "");
  EXPECT_STREQ(entry.GetStartupFile(), "\n");
}

TEST(MenuEntryTest, CharactersPastTheRecordAreIgnored) {
  MenuEntry entry((MenuRecord("Game", "ROM", "", "") + "EXTRA").c_str());
  EXPECT_STREQ(entry.GetStartupFile(), "");
}

TEST(MenuEntryTest, ShortRecordIsReportedAndLeavesFieldsEmpty) {
  MenuEntry entry(MenuRecord("Old", "OLD", "B", "S").c_str());
  CaptureStdout();
  // Set on an entry already filled, so that values left from the old record would show. The length
  // 6 counts the line break.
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
  MenuEntry entry(MenuRecord("Game", "ROM", "", "S").c_str());
  EXPECT_STREQ(entry.Describe(),
               ">Game                                    <->ROM     <->        "
               "<->S       <");
  // Called for their effect on the entry; the two fields not asked for keep their eight characters
  // below.
  entry.GetName();
  entry.GetRomFile();
  EXPECT_STREQ(entry.Describe(), ">Game<->ROM<->        <->S       <");
}

}  // namespace
