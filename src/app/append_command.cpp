#include "app/append_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Said at once on the first request to stop while the database is being
// replaced: the append goes on until the database is whole again.
constexpr const char* APPEND_FINISHING_NOTICE =
    "newentryfinder: stopping: finishing the append first, so that "
    "QZ7ROMDB.TXT is left whole\n";

// Reads `path` whole (and its stamp, unless `stamp` is null); says why on
// standard error, naming it `name`, when it cannot, with what to do
// (`hint`) when it is missing.
bool ReadInput(const char* name, const std::string& path, const char* hint,
               std::string* bytes, sys::FileStamp* stamp) {
  std::string why;
  if (ReadWholeFile(path.c_str(), bytes, stamp, &why)) return true;
  const int error = errno;
  std::fprintf(stderr, "newentryfinder: cannot append: %s: %s%s\n", name,
               why.c_str(), error == ENOENT ? hint : "");
  return false;
}

// Says on standard error why `plan` was refused. Every refused line of the
// new-entries file is named ("line N: why"), one a line, then that nothing
// was appended: all of them at once, so that they can be mended in one go.
void SayRefused(const AppendPlan& plan) {
  if (plan.refused.size() > 1) {
    for (const std::string& line : plan.refused) {
      std::fprintf(stderr, "newentryfinder: %s %s\n", NEW_ENTRIES_FILE,
                   line.c_str());
    }
    std::fprintf(
        stderr, "newentryfinder: %s: %s refused; nothing was appended\n",
        NEW_ENTRIES_FILE, Lines(static_cast<int>(plan.refused.size())).c_str());
    return;
  }
  // A line of the new-entries file is named by its number.
  std::fprintf(stderr, "newentryfinder: %s%s %s; nothing was appended\n",
               plan.faultInDatabase ? ROM_DB_FILE : NEW_ENTRIES_FILE,
               plan.faultInDatabase ? ":" : "", plan.error.c_str());
}

// Reads the database at `path` (and its stamp) and plans adding `newLines`
// to it; says why on standard error when it cannot be read or a line is
// refused.
bool ReadAndPlan(const std::string& path, const std::string& newLines,
                 AppendPlan* plan, sys::FileStamp* stamp) {
  std::string database;
  if (!ReadInput(ROM_DB_FILE, path, " (create it, empty, to start a database)",
                 &database, stamp)) {
    return false;
  }
  *plan = PlanAppend(database, newLines);
  if (!plan->accepted) {
    SayRefused(*plan);
    return false;
  }
  return true;
}

// A first look at the database, without its lock: true, with `*plan`,
// when it settles the append without writing: every new line is listed
// already, or one is refused. Anything else it shows may be the middle of
// another append's replace (a file system that puts a file in place in two
// steps shows it missing or short for a moment), and is left to be read
// again under the lock.
bool SettledWithoutWriting(const std::string& newLines, AppendPlan* plan) {
  std::string database;
  std::string why;
  if (!ReadWholeFile(NameInFolder(ROM_DB_FILE).c_str(), &database, nullptr,
                     &why)) {
    return false;
  }
  *plan = PlanAppend(database, newLines);
  if (plan->accepted) return plan->appended == 0;
  return !plan->faultInDatabase;
}

void SayWaitingForAppend() {
  std::fprintf(stderr,
               "newentryfinder: waiting for another append to %s to end\n",
               ROM_DB_FILE);
}

void SayReadOnly() {
  std::fprintf(stderr,
               "newentryfinder: cannot append to %s: it is read-only; "
               "nothing was appended\n",
               ROM_DB_FILE);
}

// Holding the database's lock, reads it, plans adding `newLines` to it and
// replaces it by the plan's (`*plan`), unless every line is listed in it
// by now (an append that held the lock before may have added them). Says
// why on standard error when it cannot.
bool AppendUnderLock(const std::string& newLines, AppendPlan* plan) {
  // From here a stop leaves the database as it was, and no file beside.
  HandleStopRequests();
  // The database found whatever the case of its name, as a run finds it.
  const FolderName database = NameInFolder(ROM_DB_FILE);
  const ReplaceLock lock(database.c_str(), LOCK_PATIENCE_MS,
                         SayWaitingForAppend);
  if (!lock.held()) {
    // A lock file cannot be made where nothing can be written.
    if (IsReadOnlyFile(database.c_str())) {
      SayReadOnly();
    } else {
      std::fprintf(stderr,
                   "newentryfinder: cannot append to %s: %s; nothing was "
                   "appended\n",
                   ROM_DB_FILE, lock.why().c_str());
    }
    return false;
  }
  sys::FileStamp stamp;
  if (!ReadAndPlan(lock.target(), newLines, plan, &stamp)) return false;
  if (plan->appended == 0) return true;
  if (IsReadOnlyFile(lock.target().c_str())) {
    SayReadOnly();
    return false;
  }
  DeferStopRequests(APPEND_FINISHING_NOTICE);
  std::string why;
  if (!ReplaceWhole(lock.target().c_str(), plan->database, stamp, StopRequested,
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
  if (!ReadInput(NEW_ENTRIES_FILE, NameInFolder(NEW_ENTRIES_FILE).c_str(),
                 " (a run of newentryfinder writes it)", &newLines, nullptr)) {
    return 1;
  }
  if (SettledWithoutWriting(newLines, &plan)) {
    // Nothing to add: the database is neither locked nor written.
    if (!plan.accepted) {
      SayRefused(plan);
      return 1;
    }
  } else if (!AppendUnderLock(newLines, &plan)) {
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
