#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "romdb/load_text.h"
#include "romdb/romdb.h"
#include "support/alloc_seam.h"

namespace {

// Kept lines A, B, C, D; one line without files and one with a bad
// checksum are dropped.
const char* const FOUR_RECORDS =
    "Alpha\tA\t-\t-\t1\n"
    "Nothing\t-\t-\t-\t2\n"
    "Beta\tB\tBANK\tSTART\t3\n"
    "Bad\tX\t-\t-\tzz\n"
    "Gamma\tC\t-\t-\t4\n"
    "Delta\tD\t-\t-\t5\n";

// What the visitors saw; plain functions cannot capture.
std::vector<std::string> visited;

int Record(RomDbEntry* entry) {
  visited.push_back(entry->romFile);
  return 0;
}

int StopAtSecond(RomDbEntry* entry) {
  visited.push_back(entry->romFile);
  return visited.size() == 2 ? -1 : 1;
}

int RecordAndRelease(RomDbEntry* entry) {
  visited.push_back(entry->romFile);
  std::free(entry);
  return 0;
}

class RomDbWalkTest : public testing::Test {
 protected:
  void SetUp() override { visited.clear(); }
  RomDb* Load(const char* text) {
    std::string errors;
    RomDb* db = LoadText(text, &errors);
    EXPECT_NE(db, nullptr);
    return db;
  }
};

TEST_F(RomDbWalkTest, EmptyDatabaseCallsNothingAndGivesZero) {
  RomDb* db = Load("");
  EXPECT_EQ(RomDbForEach(db, StopAtSecond), 0);
  EXPECT_TRUE(visited.empty());
  RomDbFree(db);
}

TEST_F(RomDbWalkTest, VisitsEveryRecordInFileOrder) {
  RomDb* db = Load(FOUR_RECORDS);
  EXPECT_EQ(RomDbForEach(db, Record), 0);
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(RomDbCount(db), static_cast<int32_t>(visited.size()));
  RomDbFree(db);
}

TEST_F(RomDbWalkTest, StopsRightAfterTheFirstNegativeResult) {
  RomDb* db = Load(FOUR_RECORDS);
  EXPECT_EQ(RomDbForEach(db, StopAtSecond), -1);
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "B"}));
  RomDbFree(db);
}

TEST_F(RomDbWalkTest, VisitorMayReleaseTheRecordItIsGiven) {
  RomDb* db = Load(FOUR_RECORDS);
  EXPECT_EQ(RomDbForEach(db, RecordAndRelease), 0);
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "B", "C", "D"}));
  // The records are gone already; release what else the database holds.
  db->head = db->tail = nullptr;
  db->count = 0;
  RomDbFree(db);
}

TEST(RomDbFreeTest, ReleasesEveryBlockOfTheLoad) {
  alloc_seam::Arm(0);
  std::string errors;
  RomDb* db = LoadText(FOUR_RECORDS, &errors);
  ASSERT_NE(db, nullptr);
  EXPECT_GT(alloc_seam::Live(), 0);
  RomDbFree(db);
  EXPECT_EQ(alloc_seam::Live(), 0);
  alloc_seam::Disarm();
}

// Fails the 1st, 2nd, ... allocation of a load until a load succeeds: each
// failed load gives null, prints nothing and leaves nothing allocated; the
// one that succeeds holds every record.
TEST(RomDbLoadOutOfMemoryTest, EveryAllocationFailureIsSurvived) {
  // No line that prints an error, so that "nothing printed" means
  // something.
  const char* const quiet =
      "Alpha\tA\t-\t-\t1\nNothing\t-\t-\t-\t2\nBeta\tB\tBANK\tSTART\t3\n"
      "Gamma\tC\t-\t-\t4\nDelta\tD\t-\t-\t5\n";
  std::string errors;
  for (long failAt = 1;; ++failAt) {
    ASSERT_LT(failAt, 100) << "the load never succeeds";
    alloc_seam::Arm(failAt);
    RomDb* db = LoadText(quiet, &errors);
    const bool failureHit = alloc_seam::Calls() >= failAt;
    if (db != nullptr) {
      EXPECT_FALSE(failureHit) << "allocation " << failAt << " failed unseen";
      EXPECT_GT(failAt, 1) << "the load allocates nothing";
      EXPECT_EQ(RomDbCount(db), 4);
      EXPECT_EQ(errors, "");
      RomDbFree(db);
      EXPECT_EQ(alloc_seam::Live(), 0);
      alloc_seam::Disarm();
      break;
    }
    EXPECT_EQ(errors, "") << "allocation " << failAt;
    EXPECT_EQ(alloc_seam::Live(), 0) << "allocation " << failAt;
    alloc_seam::Disarm();
  }
}

}  // namespace
