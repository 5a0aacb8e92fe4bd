/*
 * Checks what RomDbFormOf tells about the raw bytes of a database: their encoding, the byte-order
 * marks in front, where the text starts, and which NUL bytes are padding and which stand inside
 * the text. Tables of byte strings go through FormOf, and the fields of the result are compared
 * one by one. The UTF-16 inputs are made from ASCII text by FormUtf16.
 */
#include "romdb/romdb_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 24 bytes long with its CR LF; the offsets expected in the NUL table below count on that length.
const std::string LINE = "Maze\tMAZE\t-\t-\t8fcc79c8\r\n";

// `text` (ASCII) in UTF-16, without a byte-order mark.
std::string FormUtf16(const std::string& text, bool bigEndian) {
  std::string bytes;
  for (const char c : text) {
    // The NUL is built by count because a "\0" literal would convert to an empty string. A becomes
    // 00 41 in big-endian order and 41 00 in little-endian.
    bytes += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return bytes;
}

std::string Nuls(size_t count) { return std::string(count, '\0'); }

RomDbForm FormOf(const std::string& bytes) {
  return RomDbFormOf(bytes.data(), bytes.size());
}

// What a form says, in one line, for the tables below.
struct Expected {
  RomDbEncoding encoding;
  bool utf16Marked;
  // Counts UTF-8 marks that follow one another at the start: a doubled mark gives 2 and a
  // textStart of 6.
  int utf8Marks;
  size_t textStart;
  // True only if there is a mark and nothing but line breaks follows it. A blank after the mark
  // makes it false, and so does an input without a mark.
  bool onlyMarks;
};

struct FormCase {
  const char* what;
  std::string bytes;
  Expected expected;
};

TEST(RomDbFormTest, TellsTheEncodingAndTheByteOrderMarks) {
  const RomDbEncoding BYTES = RomDbEncoding::BYTES;
  const RomDbEncoding LE = RomDbEncoding::UTF16_LE;
  const RomDbEncoding BE = RomDbEncoding::UTF16_BE;
  // Without a mark, UTF-16 is told by NUL bytes in every other place among the first bytes. Two
  // characters are enough and one is not, and a character beyond ASCII among those first bytes
  // leaves the verdict at BYTES. With a mark, the mark alone decides.
  const FormCase cases[] = {
      {"empty", "", {BYTES, false, 0, 0, false}},
      {"as a run writes it", LINE + LINE, {BYTES, false, 0, 0, false}},
      {"one character", "A", {BYTES, false, 0, 0, false}},
      {"ANSI beyond ASCII",
       "Caf\xe9\tCAFE\t-\t-\t12345678\r\n",
       {BYTES, false, 0, 0, false}},
      {"UTF-8 with its mark",
       "\xef\xbb\xbf" + LINE,
       {BYTES, false, 1, 3, false}},
      {"UTF-8 with a doubled mark",
       "\xef\xbb\xbf\xef\xbb\xbf" + LINE,
       {BYTES, false, 2, 6, false}},
      {"a UTF-8 mark alone", "\xef\xbb\xbf", {BYTES, false, 1, 3, true}},
      {"a doubled UTF-8 mark alone",
       "\xef\xbb\xbf\xef\xbb\xbf",
       {BYTES, false, 2, 6, true}},
      {"a UTF-8 mark and line breaks",
       "\xef\xbb\xbf\r\n\n",
       {BYTES, false, 1, 3, true}},
      {"a UTF-8 mark and a blank",
       "\xef\xbb\xbf ",
       {BYTES, false, 1, 3, false}},
      {"part of a UTF-8 mark", "\xef\xbb" + LINE, {BYTES, false, 0, 0, false}},
      {"UTF-16 LE with its mark",
       "\xff\xfe" + FormUtf16(LINE, false),
       {LE, true, 0, 2, false}},
      {"UTF-16 BE with its mark",
       "\xfe\xff" + FormUtf16(LINE, true),
       {BE, true, 0, 2, false}},
      {"UTF-16 LE beyond ASCII, with its mark",
       "\xff\xfe" + std::string("\xe9\x00\x30\xb2", 4),
       {LE, true, 0, 2, false}},
      {"UTF-16 LE's mark alone", "\xff\xfe", {LE, true, 0, 2, true}},
      {"UTF-16 BE's mark and a line break",
       "\xfe\xff" + FormUtf16("\r\n", true),
       {BE, true, 0, 2, true}},
      {"UTF-16 LE's mark and a character",
       "\xff\xfe" + FormUtf16("A", false),
       {LE, true, 0, 2, false}},
      {"UTF-16 LE without a mark",
       FormUtf16(LINE, false),
       {LE, false, 0, 0, false}},
      {"UTF-16 BE without a mark",
       FormUtf16(LINE, true),
       {BE, false, 0, 0, false}},
      {"UTF-16 LE without a mark, of two characters",
       FormUtf16("AB", false),
       {LE, false, 0, 0, false}},
      {"UTF-16 LE without a mark, padded with NUL bytes",
       FormUtf16(LINE, false) + Nuls(100),
       {LE, false, 0, 0, false}},
      // Only the first bytes tell: what follows may be anything.
      {"UTF-16 LE without a mark, beyond ASCII after the first bytes",
       FormUtf16(std::string(ROMDB_FORM_ENCODING_BYTES / 2, 'A'), false) +
           "\x30\xb2",
       {LE, false, 0, 0, false}},
      {"one character and a NUL",
       std::string("A\0", 2),
       {BYTES, false, 0, 0, false}},
      {"NUL bytes every other byte but one",
       LINE + Nuls(1) + LINE,
       {BYTES, false, 0, 0, false}},
      // Not told without a mark: such bytes may be anything.
      {"UTF-16 LE without a mark, beyond ASCII",
       FormUtf16("Caf", false) + std::string("\xe9\x00", 2),
       {BYTES, false, 0, 0, false}},
      {"NUL bytes alone", Nuls(512), {BYTES, false, 0, 0, false}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RomDbForm form = FormOf(c.bytes);
    EXPECT_EQ(form.encoding, c.expected.encoding);
    EXPECT_EQ(form.utf16Marked, c.expected.utf16Marked);
    EXPECT_EQ(form.utf8Marks, c.expected.utf8Marks);
    EXPECT_EQ(form.textStart, c.expected.textStart);
    EXPECT_EQ(form.onlyMarks, c.expected.onlyMarks);
  }
}

TEST(RomDbFormTest, TheFirstBytesTellTheEncodingAlone) {
  const std::string whole =
      FormUtf16(std::string(ROMDB_FORM_ENCODING_BYTES, 'A') + LINE, true);
  // Only the first part of the text is handed over, yet the verdict is the one for the whole.
  const RomDbForm form = RomDbFormOf(whole.data(), ROMDB_FORM_ENCODING_BYTES);
  EXPECT_EQ(form.encoding, RomDbEncoding::UTF16_BE);
  EXPECT_FALSE(form.utf16Marked);
}

struct NulCase {
  const char* what;
  std::string bytes;
  // Padding is the run of NUL bytes that reaches the end; strays are those before it. Without
  // padding, paddingStart is the size of the input. Without strays, firstStray equals
  // paddingStart.
  size_t paddingStart, paddingLength, firstStray, strays;
};

TEST(RomDbFormTest, FindsNulPaddingAndNulBytesElsewhere) {
  const size_t end = 2 * LINE.size();
  // In the row with both kinds, the strays are the two bytes after the first line, from offset 24,
  // and the one between x and y, three in all. The padding starts at 48 + 2 + 3 = 53.
  const NulCase cases[] = {
      {"none", LINE + LINE, end, 0, end, 0},
      {"padding after the last line", LINE + LINE + Nuls(4096), end, 4096, end,
       0},
      {"padding after a line cut short", LINE + "Ma" + Nuls(3), LINE.size() + 2,
       3, LINE.size() + 2, 0},
      {"one NUL at the end", LINE + LINE + Nuls(1), end, 1, end, 0},
      {"a NUL inside a line", "Ma" + Nuls(1) + "ze" + LINE, 2 + 1 + 2 + 24, 0,
       2, 1},
      {"NUL bytes inside and padding after",
       LINE + Nuls(2) + LINE + "x" + Nuls(1) + "y" + Nuls(8), end + 2 + 3, 8,
       LINE.size(), 3},
      {"a UTF-8 mark and padding", "\xef\xbb\xbf" + Nuls(5), 3, 5, 3, 0},
      {"NUL bytes alone", Nuls(7), 0, 7, 0, 0},
      {"empty", "", 0, 0, 0, 0},
  };
  for (const NulCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RomDbForm form = FormOf(c.bytes);
    EXPECT_EQ(form.encoding, RomDbEncoding::BYTES);
    EXPECT_EQ(form.nulPaddingStart, c.paddingStart);
    EXPECT_EQ(form.nulPaddingLength, c.paddingLength);
    EXPECT_EQ(form.firstStrayNul, c.firstStray);
    EXPECT_EQ(form.strayNuls, c.strays);
  }
  // NUL padding is not a line break, so a mark followed by padding does not count as marks alone.
  EXPECT_FALSE(FormOf("\xef\xbb\xbf" + Nuls(5)).onlyMarks);
}

TEST(RomDbFormTest, NamesTheEncodingsAsNotepadDoes) {
  EXPECT_STREQ(RomDbEncodingName(RomDbEncoding::UTF16_LE),
               "UTF-16 LE (Notepad's \"Unicode\")");
  EXPECT_STREQ(RomDbEncodingName(RomDbEncoding::UTF16_BE),
               "UTF-16 BE (Notepad's \"Unicode big endian\")");
  EXPECT_STREQ(RomDbEncodingName(RomDbEncoding::BYTES), "ANSI or UTF-8");
  // A null pointer is accepted together with size 0.
  EXPECT_EQ(RomDbFormOf(nullptr, 0).encoding, RomDbEncoding::BYTES);
}

}  // namespace
