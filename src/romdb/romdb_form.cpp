#include "romdb/romdb_form.h"

#include <algorithm>
#include <cstring>

namespace {

const char UTF8_MARK[] = "\xEF\xBB\xBF";
const size_t UTF8_MARK_LENGTH = 3;
const char UTF16LE_MARK[] = "\xFF\xFE";
const char UTF16BE_MARK[] = "\xFE\xFF";
const size_t UTF16_MARK_LENGTH = 2;

bool StartsWith(const char* bytes, size_t length, const char* mark,
                size_t markLength) {
  return length >= markLength && std::memcmp(bytes, mark, markLength) == 0;
}

bool IsAsciiCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u != 0 && u < 0x80;
}

// Whether the bytes hold ASCII text in UTF-16 without a mark: pairs of a
// NUL and an ASCII character (the NUL second for LE, first for BE), at
// least two, up to the first pair of two NUL bytes (padding) or the end of
// what tells the encoding.
bool IsUnmarkedUtf16(const char* bytes, size_t length, bool bigEndian) {
  const size_t pairs = std::min(length, ROMDB_FORM_ENCODING_BYTES) / 2;
  size_t characters = 0;
  for (size_t pair = 0; pair < pairs; ++pair) {
    const char high = bytes[2 * pair + (bigEndian ? 0 : 1)];
    const char low = bytes[2 * pair + (bigEndian ? 1 : 0)];
    if (high == '\0' && low == '\0') break;
    if (high != '\0' || !IsAsciiCharacter(low)) return false;
    ++characters;
  }
  return characters >= 2;
}

// Whether the characters from `at` on are all CR or LF, in `encoding`.
bool OnlyLineBreaks(const char* bytes, size_t length, size_t at,
                    RomDbEncoding encoding) {
  const size_t width = encoding == RomDbEncoding::BYTES ? 1 : 2;
  if ((length - at) % width != 0) return false;
  const size_t low = encoding == RomDbEncoding::UTF16_BE ? 1 : 0;
  for (; at < length; at += width) {
    const char c = bytes[at + low];
    if (c != '\r' && c != '\n') return false;
    if (width == 2 && bytes[at + 1 - low] != '\0') return false;
  }
  return true;
}

// Fills in the NUL bytes of a file read a byte a character.
void FindNuls(const char* bytes, size_t length, RomDbForm* form) {
  size_t padding = length;
  while (padding > 0 && bytes[padding - 1] == '\0') --padding;
  form->nulPaddingStart = padding;
  form->nulPaddingLength = length - padding;
  const void* first =
      padding == 0 ? nullptr : std::memchr(bytes, '\0', padding);
  form->firstStrayNul =
      first == nullptr
          ? padding
          : static_cast<size_t>(static_cast<const char*>(first) - bytes);
  for (size_t at = form->firstStrayNul; at < padding; ++at) {
    if (bytes[at] == '\0') ++form->strayNuls;
  }
}

}  // namespace

RomDbForm RomDbFormOf(const char* bytes, size_t length) {
  RomDbForm form;
  if (StartsWith(bytes, length, UTF16LE_MARK, UTF16_MARK_LENGTH) ||
      StartsWith(bytes, length, UTF16BE_MARK, UTF16_MARK_LENGTH)) {
    form.encoding = bytes[0] == UTF16LE_MARK[0] ? RomDbEncoding::UTF16_LE
                                                : RomDbEncoding::UTF16_BE;
    form.utf16Marked = true;
    form.textStart = UTF16_MARK_LENGTH;
  } else if (IsUnmarkedUtf16(bytes, length, false)) {
    form.encoding = RomDbEncoding::UTF16_LE;
  } else if (IsUnmarkedUtf16(bytes, length, true)) {
    form.encoding = RomDbEncoding::UTF16_BE;
  } else {
    while (StartsWith(bytes + form.textStart, length - form.textStart,
                      UTF8_MARK, UTF8_MARK_LENGTH)) {
      ++form.utf8Marks;
      form.textStart += UTF8_MARK_LENGTH;
    }
    FindNuls(bytes, length, &form);
  }
  form.onlyMarks = form.textStart > 0 &&
                   OnlyLineBreaks(bytes, length, form.textStart, form.encoding);
  return form;
}

const char* RomDbEncodingName(RomDbEncoding encoding) {
  switch (encoding) {
    case RomDbEncoding::UTF16_LE:
      return "UTF-16 LE (Notepad's \"Unicode\")";
    case RomDbEncoding::UTF16_BE:
      return "UTF-16 BE (Notepad's \"Unicode big endian\")";
    case RomDbEncoding::BYTES:
      break;
  }
  return "ANSI or UTF-8";
}
