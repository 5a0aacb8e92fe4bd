#include "app/append_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "append/database_append.h"
#include "append/replace_file.h"
#include "run/image_folder.h"
#include "run/new_entry_finder.h"
#include "run/stop.h"

namespace {

// "1 line" or "N lines", with `kind` between: "3 new lines".
std::string Lines(int count, const char* kind = "") {
  return std::to_string(count) + kind + (count == 1 ? " line" : " lines");
}

// How long an append waits for another append to the same database to end
// before it gives up: far longer than an append takes, even on a slow card.
constexpr int LOCK_PATIENCE_MS = 30000;

// Said at once on the first request to stop while the database is being
// replaced: the append goes on until the database is whole again.
constexpr const char* FINISHING_NOTICE =
    "newentryfinder: stopping: finishing the append first, so that "
    "QZ7ROMDB.TXT is left whole\n";

// Reads `name` whole (and its stamp, unless `stamp` is null); says why on
// standard error when it cannot, with what to do (`hint`) when it is
// missing.
bool ReadInput(const char* name, const char* hint, std::string* bytes,
               sys::FileStamp* stamp) {
  std::string why;
  if (ReadWholeFile(NameInFolder(name).c_str(), bytes, stamp, &why)) {
    return true;
  }
  const int error = errno;
  std::fprintf(stderr, "newentryfinder: cannot append: %s: %s%s\n", name,
               why.c_str(), error == ENOENT ? hint : "");
  return false;
}

// Reads the database (and its stamp) and plans adding `newLines` to it;
// says why on standard error when it cannot be read or a line is refused.
bool ReadAndPlan(const std::string& newLines, AppendPlan* plan,
                 sys::FileStamp* stamp) {
  std::string database;
  if (!ReadInput(ROM_DB_FILE, " (create it, empty, to start a database)",
                 &database, stamp)) {
    return false;
  }
  *plan = PlanAppend(database, newLines);
  if (!plan->accepted) {
    // A line of the new-entries file is named by its number.
    std::fprintf(stderr, "newentryfinder: %s%s %s; nothing was appended\n",
                 plan->faultInDatabase ? ROM_DB_FILE : NEW_ENTRIES_FILE,
                 plan->faultInDatabase ? ":" : "", plan->error.c_str());
    return false;
  }
  return true;
}

void SayWaiting() {
  std::fprintf(stderr,
               "newentryfinder: waiting for another append to %s to end\n",
               ROM_DB_FILE);
}

// Replaces the database by `plan`'s (planned from the database whose stamp
// is `*stamp`), holding its lock: read and planned once more under the
// lock when it changed meanwhile, as an append that held the lock before
// may have added lines. Says why on standard error when it cannot.
bool ReplaceDatabase(const std::string& newLines, AppendPlan* plan,
                     sys::FileStamp* stamp) {
  const std::string database = NameInFolder(ROM_DB_FILE).c_str();
  if (IsReadOnlyFile(database.c_str())) {
    std::fprintf(stderr,
                 "newentryfinder: cannot append to %s: it is read-only; "
                 "nothing was appended\n",
                 ROM_DB_FILE);
    return false;
  }
  // From here a stop leaves the database as it was, and no file beside.
  HandleStopRequests();
  const ReplaceLock lock(database.c_str(), LOCK_PATIENCE_MS, SayWaiting);
  if (!lock.held()) {
    std::fprintf(stderr,
                 "newentryfinder: cannot append to %s: %s; nothing was "
                 "appended\n",
                 ROM_DB_FILE, lock.why().c_str());
    return false;
  }
  if (!(CurrentStamp(database.c_str()) == *stamp) &&
      !ReadAndPlan(newLines, plan, stamp)) {
    return false;
  }
  if (plan->appended == 0) return true;
  DeferStopRequests(FINISHING_NOTICE);
  std::string why;
  if (!ReplaceWhole(database.c_str(), plan->database, *stamp, StopRequested,
                    &why)) {
    std::fprintf(stderr,
                 "newentryfinder: cannot append to %s: %s; it is left as it "
                 "was\n",
                 ROM_DB_FILE, why.c_str());
    return false;
  }
  return true;
}

}  // namespace

int AppendNewEntries() {
  std::string newLines;
  AppendPlan plan;
  sys::FileStamp stamp;
  if (!ReadInput(NEW_ENTRIES_FILE, " (a run of newentryfinder writes it)",
                 &newLines, nullptr) ||
      !ReadAndPlan(newLines, &plan, &stamp)) {
    return 1;
  }
  // Nothing to add: the database is neither locked nor written.
  if (plan.appended > 0 && !ReplaceDatabase(newLines, &plan, &stamp)) {
    return 1;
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
