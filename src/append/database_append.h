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
// `database` (the bytes of the database). Every line of `newLines` must be
// one whole line of five columns that the database's own loader takes as a
// record without a message, and end with a line break (a line without one
// was cut short); empty lines are passed over. A line whose checksum the
// database lists, or an earlier line listed, is not added. The new lines go
// after the database's last line (a line break is added first where it has
// none) with CR LF line ends, and before a Ctrl-Z that ends it; the whole
// is loaded once more, and accepted only when it gives the database's
// records and then the new ones, with no message beyond the database's own.
// Errors name the new-entries file's line as "line N: why".
AppendPlan PlanAppend(const std::string& database, const std::string& newLines);

#endif  // NEWENTRYFINDER_APPEND_DATABASE_APPEND_H_
