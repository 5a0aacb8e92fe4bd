/*
 * Writes each finding to the stream as it arrives and keeps only the counts, by kind and in total,
 * from which the summary is made. Callers build the place and text beforehand, with the free
 * functions below turning names, counts and checksums into strings. Add escapes nothing, so a name
 * holding a line break splits its finding unless the caller passes it through Quoted. The summary
 * covers only what was added before it.
 */
#include "check/findings.h"

#include <cinttypes>

void Findings::Add(FindingKind kind, const std::string& place,
                   const std::string& text) {
  // The kind is the array index, so FINDING_KINDS must stay one more than the last enumerator: a
  // kind added after it without moving that constant would count past the end.
  ++counts_[static_cast<int>(kind)];
  ++total_;
  std::fprintf(out_, "%s: %s\n", place.c_str(), text.c_str());
}

void Findings::PrintSummary() const {
  if (total_ == 0) {
    std::fputs("No findings.\n", out_);
    return;
  }
  std::fprintf(out_, "%s:\n", CountOf(total_, "finding").c_str());
  for (int kind = 0; kind < FINDING_KINDS; ++kind) {
    if (counts_[kind] == 0) continue;
    std::fprintf(out_, "  %s: %" PRId64 "\n",
                 KindName(static_cast<FindingKind>(kind)), counts_[kind]);
  }
}

const char* Findings::KindName(FindingKind kind) {
  // Without a default case, compilers that warn of unhandled enumerators can point out a kind that
  // has no name here.
  switch (kind) {
    case FindingKind::FILE_UNREADABLE:
      return "file that cannot be read";
    case FindingKind::ENCODING:
      return "database saved in a form the load misreads";
    case FindingKind::LINE_REFUSED:
      return "database line refused";
    case FindingKind::LOAD_ENDS_EARLY:
      return "database load ending early";
    case FindingKind::LINE_DROPPED:
      return "database line dropped without a message";
    case FindingKind::CHECKSUM_REPEATED:
      return "database checksum listed again";
    case FindingKind::COLUMN_CUT:
      return "database column cut";
    case FindingKind::MENU_SIZE:
      return "menu size not a whole number of records";
    case FindingKind::SHORT_RECORD:
      return "short menu record";
    case FindingKind::EDITED_MENU:
      return "menu saved by a text editor";
    case FindingKind::ROM_NAME_REFUSED:
      return "menu ROM name the database refuses";
    case FindingKind::PAIRING_REFUSED:
      return "menu bankswitch and startup fields the database refuses";
    case FindingKind::IMAGE_NAMED_TWICE:
      return "image named by two menu records";
    case FindingKind::IMAGE_MISSING:
      return "image missing";
    case FindingKind::IMAGE_NOT_A_FILE:
      return "image that is not a file";
    case FindingKind::IMAGE_UNREADABLE:
      return "image that cannot be read";
    case FindingKind::IMAGE_TOO_LARGE:
      return "image over 524,288 bytes";
    case FindingKind::IMAGE_WITHOUT_CHECKSUM:
      return "image whose checksum a run passes over";
    case FindingKind::KNOWN_UNDER_OTHER_NAME:
      return "image listed under another ROM name";
    case FindingKind::SAME_CHECKSUM:
      return "image with the checksum of another";
    case FindingKind::IMAGE_NOT_NAMED:
      return "image no menu record names";
    case FindingKind::NEW_LINE_REFUSED:
      return "new-entries line --append refuses";
    case FindingKind::NOT_APPENDED:
      return "new-entries line not appended yet";
    case FindingKind::NEW_LINE_NO_IMAGE:
      return "new-entries line naming no image of its checksum";
  }
  return "";
}

std::string PlaceOf(const char* file, int64_t line) {
  return std::string(file) + ":" + std::to_string(line);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, byte 0xE9 is negative: uncast, it would pass the test below 0x20 and
    // be escaped instead of kept.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
      case '\\':
        quoted += '\\';
        quoted += c;
        // Goes on to the next character; a break would leave only the switch, and the code after
        // it would add the character a second time.
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      default:
        break;
    }
    // Bytes beyond ASCII are left as they are: the console shows them in
    // its code page, as it shows the file.
    if (u < 0x20 || u == 0x7f) {
      // An escape takes four characters and the final NUL: byte 0x1b becomes \x1b.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", u);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string CountOf(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string HexCrc(uint32_t crc) {
  // Eight digits and the NUL; leading zeros are kept, so 0x1a2b gives 00001a2b.
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(crc));
  return text;
}
