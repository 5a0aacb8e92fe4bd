// The form a database file's bytes are in, as editors and cards leave them:
// the encoding it was saved in, byte-order marks, and NUL bytes. The loader
// reads bytes as they come and knows none of this; a UTF-16 file or a
// byte-order mark reads as lines that make no sense. Looking at the bytes
// tells what the user did, so that what went wrong can be named.
//
// Plain arithmetic over bytes in memory: nothing here reads a file or
// prints anything, and nothing is kept between calls.
#ifndef NEWENTRYFINDER_ROMDB_ROMDB_FORM_H_
#define NEWENTRYFINDER_ROMDB_ROMDB_FORM_H_

#include <cstddef>

// The encoding of a text file.
enum class RomDbEncoding {
  BYTES,     // one byte a character: ASCII, ANSI or UTF-8, as the loader reads
  UTF16_LE,  // two bytes a character, the low one first
  UTF16_BE,  // two bytes a character, the high one first
};

// The number of bytes at the start of a file that tell whether it is
// UTF-16: a caller that wants only `encoding` may pass just these.
constexpr size_t ROMDB_FORM_ENCODING_BYTES = 512;

// What RomDbFormOf finds. Offsets count bytes from the start of the file.
struct RomDbForm {
  // UTF-16 when the file starts with UTF-16's byte-order mark (FF FE for
  // LE, FE FF for BE), or, without one, when its characters are ASCII text
  // with a NUL byte in every other position (after each character for LE,
  // before it for BE): at least two such characters, and nothing else, up
  // to two NUL bytes in a row (padding) or ROMDB_FORM_ENCODING_BYTES. UTF-16
  // text beyond ASCII there, without a mark, is not recognised.
  RomDbEncoding encoding = RomDbEncoding::BYTES;
  // Whether UTF-16 was told by its byte-order mark (false for BYTES).
  bool utf16Marked = false;
  // The number of UTF-8 byte-order marks (EF BB BF) in a row at the start
  // of a BYTES file: 1 as Notepad saves UTF-8, 2 where a tool added one to
  // a file that had one. 0 for UTF-16.
  int utf8Marks = 0;
  // The offset of the text after the byte-order marks (0 without one).
  size_t textStart = 0;
  // True when a byte-order mark is all the file holds, but for line breaks
  // (CR, LF) after it: an empty file saved by an editor that writes a mark.
  bool onlyMarks = false;
  // For BYTES files: the run of NUL bytes that ends the file (as a card
  // leaves a file that was being written when the power failed), starting
  // at `nulPaddingStart`, `nulPaddingLength` bytes long; 0 bytes when the
  // last byte is not NUL. A file of NUL bytes alone is all padding.
  size_t nulPaddingStart = 0;
  size_t nulPaddingLength = 0;
  // For BYTES files: the offset of the first NUL byte before the padding,
  // and how many there are before it; 0 of them when there is none (the
  // offset is then the padding's start).
  size_t firstStrayNul = 0;
  size_t strayNuls = 0;
};

// Looks at the `length` bytes at `bytes` (a whole database file, as read
// in binary) and says what form they are in. `bytes` may be null when
// `length` is 0. Only `encoding` and `utf16Marked` are right for a part of
// a file (its first ROMDB_FORM_ENCODING_BYTES or more).
RomDbForm RomDbFormOf(const char* bytes, size_t length);

// The encoding as a user knows it, with Notepad's name for it:
// "UTF-16 LE (Notepad's \"Unicode\")",
// "UTF-16 BE (Notepad's \"Unicode big endian\")"; "ANSI or UTF-8" for
// BYTES.
const char* RomDbEncodingName(RomDbEncoding encoding);

// What the user is told to do with a file saved in UTF-16, which the
// database's loader cannot read: a clause that follows the encoding's name.
constexpr const char* ROMDB_SAVE_AS_ANSI =
    "open it in Notepad, save it with File, Save As, Encoding ANSI or UTF-8";

#endif  // NEWENTRYFINDER_ROMDB_ROMDB_FORM_H_
