/*
 * Checks how Findings prints and counts what is added to it, and the small text helpers that
 * messages are built from. Findings go out one per line as they are added, while the summary
 * groups them by kind. The output is read only after its stream is closed.
 */
#include "check/findings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(FindingsTest, PrintsEachFindingAndASummaryByKind) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  Findings findings(out);
  findings.Add(FindingKind::IMAGE_MISSING, "GAMES/A.BIN", "missing");
  findings.Add(FindingKind::LINE_REFUSED, PlaceOf("QZ7ROMDB.TXT", 3),
               "refused");
  findings.Add(FindingKind::IMAGE_MISSING, "GAMES/B.BIN", "missing");
  // The summary follows the order of the kinds, not that of the calls: the refused line comes
  // first here although a missing image was added before it.
  findings.PrintSummary();
  std::fclose(out);
  const std::string text(data, size);
  std::free(data);
  EXPECT_EQ(text,
            "GAMES/A.BIN: missing\n"
            "QZ7ROMDB.TXT:3: refused\n"
            "GAMES/B.BIN: missing\n"
            "3 findings:\n"
            "  database line refused: 1\n"
            "  image missing: 2\n");
  EXPECT_EQ(findings.Total(), 3);
  EXPECT_EQ(findings.Count(FindingKind::IMAGE_MISSING), 2);
}

TEST(FindingsTest, SaysSoWhenThereIsNone) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  Findings(out).PrintSummary();
  std::fclose(out);
  EXPECT_EQ(std::string(data, size), "No findings.\n");
  std::free(data);
}

TEST(FindingsTest, QuotesANameOnOneLine) {
  EXPECT_EQ(Quoted("Pong"), "\"Pong\"");
  // Control bytes and 0x7f come out as escapes, but 0xe9, above the ASCII range, passes through
  // unchanged.
  EXPECT_EQ(Quoted("a\t\"b\"\\\r\n\x1a\x7f\xe9"),
            "\"a\\t\\\"b\\\"\\\\\\r\\n\\x1a\\x7f\xe9\"");
  EXPECT_EQ(CountOf(1, "line"), "1 line");
  EXPECT_EQ(CountOf(0, "line"), "0 lines");
  EXPECT_EQ(HexCrc(0x1a2b), "00001a2b");
}

TEST(FindingsTest, NamesEveryKind) {
  // Walks the enum by number, so a kind added without a name fails here.
  for (int kind = 0; kind < FINDING_KINDS; ++kind) {
    EXPECT_STRNE(Findings::KindName(static_cast<FindingKind>(kind)), "")
        << kind;
  }
}

}  // namespace
