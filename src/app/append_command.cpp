#include "app/append_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "append/database_append.h"
#include "append/replace_file.h"
#include "run/new_entry_finder.h"
#include "run/stop.h"

namespace {

// "1 line" or "N lines", with `kind` between: "3 new lines".
std::string Lines(int count, const char* kind = "") {
  return std::to_string(count) + kind + (count == 1 ? " line" : " lines");
}

// Reads `name` whole (and its stamp, unless `stamp` is null); says why on
// standard error when it cannot, with what to do (`hint`) when it is
// missing.
bool ReadInput(const char* name, const char* hint, std::string* bytes,
               sys::FileStamp* stamp) {
  if (ReadWholeFile(name, bytes, stamp)) return true;
  const int error = errno;
  std::fprintf(stderr, "newentryfinder: cannot append: %s: %s%s\n", name,
               std::strerror(error), error == ENOENT ? hint : "");
  return false;
}

}  // namespace

int AppendNewEntries() {
  std::string newLines;
  std::string database;
  sys::FileStamp databaseStamp;
  if (!ReadInput(NEW_ENTRIES_FILE, " (a run of newentryfinder writes it)",
                 &newLines, nullptr) ||
      !ReadInput(ROM_DB_FILE, " (create it, empty, to start a database)",
                 &database, &databaseStamp)) {
    return 1;
  }
  const AppendPlan plan = PlanAppend(database, newLines);
  if (!plan.accepted) {
    // A line of the new-entries file is named by its number.
    std::fprintf(stderr, "newentryfinder: %s%s %s; nothing was appended\n",
                 plan.faultInDatabase ? ROM_DB_FILE : NEW_ENTRIES_FILE,
                 plan.faultInDatabase ? ":" : "", plan.error.c_str());
    return 1;
  }
  if (plan.appended > 0) {
    // From here a stop leaves the database as it was, and no file beside.
    HandleStopRequests();
    DeferStopRequests();
    std::string why;
    if (!ReplaceWhole(ROM_DB_FILE, plan.database, databaseStamp, StopRequested,
                      &why)) {
      std::fprintf(stderr,
                   "newentryfinder: cannot append to %s: %s; it is left as "
                   "it was\n",
                   ROM_DB_FILE, why.c_str());
      return 1;
    }
  }
  std::string summary =
      "Appended " + Lines(plan.appended, " new") + " to " + ROM_DB_FILE;
  if (plan.alreadyListed > 0) {
    summary += "; " + Lines(plan.alreadyListed) + " already listed there";
  }
  if (plan.repeated > 0) {
    summary += "; " + Lines(plan.repeated) + " repeating an earlier line";
  }
  std::printf("%s.\n", summary.c_str());
  return 0;
}
