// Adding the lines of the new-entries file to the ROM database, decided in
// memory: which lines go in, why one is refused, and the bytes of the
// database with them. Nothing here touches a file.
#ifndef NEWENTRYFINDER_APPEND_DATABASE_APPEND_H_
#define NEWENTRYFINDER_APPEND_DATABASE_APPEND_H_

#include <string>

struct AppendPlan {
  // False when a line is refused or the database would not load the new
  // lines; nothing is to be written then, and `error` says why, of the
  // file that `faultInDatabase` names (the new lines or the database).
  bool accepted = false;
  std::string error;
  bool faultInDatabase = false;
  // The database with the new lines, when `appended` > 0.
  std::string database;
  int appended = 0;
  int alreadyListed = 0;  // their checksum is in the database already
  int repeated = 0;       // their checksum came in an earlier line
};

// Plans adding `newLines` (the bytes of the new-entries file) to
// `database` (the bytes of the database). `newLines` is read as editors
// leave it: UTF-8 byte-order marks are dropped (one, or a doubled one),
// UTF-16 with its byte-order mark is read when every character is ASCII
// (and refused otherwise, and without a mark), a line ends at CR LF, LF or
// CR, blanks at the end of a line, blank lines and a Ctrl-Z after the last
// line are passed over; NUL bytes at its end (a card's power cut) are
// refused. Every other line must be one line of five columns that the
// database's own loader takes as a record without a message, with no file
// name or checksum it would cut, and with a checksum of 8 hexadecimal
// digits, as a run writes it (the loader would take "-1234567" as another
// value); a last line without a line break must end in such a checksum
// (otherwise it was cut short). A database saved in UTF-16 is refused; one
// that holds a byte-order mark alone (and line breaks) is empty, and the
// new lines replace it. A line whose
// checksum the database lists, or an earlier line listed, is not added. The
// new lines go after the database's last line (a line break is added first
// where it has none) with the line end most of its lines have (CR LF where
// it has none, and where CR LF is as frequent as another; LF before CR),
// and before a Ctrl-Z that ends it; the whole is loaded once more, and
// accepted only when it gives the database's records and then the new
// ones, with no message beyond the database's own. Errors name the
// new-entries file's line as "line N: why", numbered as an editor shows
// them.
AppendPlan PlanAppend(const std::string& database, const std::string& newLines);

#endif  // NEWENTRYFINDER_APPEND_DATABASE_APPEND_H_
