// newentryfinder --append: adds the lines of the new-entries file to the
// ROM database, checked, without duplicates, and with the database replaced
// whole or not at all.
#ifndef NEWENTRYFINDER_APP_APPEND_COMMAND_H_
#define NEWENTRYFINDER_APP_APPEND_COMMAND_H_

// Adds the lines of NEWDBENTRIES.TXT to QZ7ROMDB.TXT, both in the working
// folder (see PlanAppend for what is added). Says what was done in one line
// on standard output ("Appended 3 new lines to QZ7ROMDB.TXT; 1 line already
// listed there."), or why nothing was in one line on standard error, naming
// the file (and the line) at fault. Requests to stop are handled here: one
// that comes before the rename leaves the database as it was. Returns the
// exit status: 0 when done (also when there was nothing to add), 1 when
// not.
int AppendNewEntries();

#endif  // NEWENTRYFINDER_APP_APPEND_COMMAND_H_
