// The new-entries file: created only when it is none of the run's inputs,
// decided on the open files themselves, and written so that it only ever
// holds whole lines, whether the disk fills up or the process is ended
// between two lines.
#ifndef NEWENTRYFINDER_RUN_NEW_ENTRIES_FILE_H_
#define NEWENTRYFINDER_RUN_NEW_ENTRIES_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "system/system.h"

// The identity of the file open as `stream`; `known` is false when the
// system cannot tell.
sys::FileIdentity IdentityOf(FILE* stream);

class NewEntriesFile {
 public:
  NewEntriesFile() = default;
  NewEntriesFile(const NewEntriesFile&) = delete;
  NewEntriesFile& operator=(const NewEntriesFile&) = delete;

  // Opens `path` for writing as text without emptying it, and refuses it
  // (false) when it is one of the `count` open `inputs`; otherwise empties
  // it and returns true. Also false when it cannot be opened or emptied.
  // With `mayCreateThroughLink` false, a link that leads to no file is not
  // followed to create one (false, with `declinedLink` set): the run that
  // misses an input must not create that input under the output's name.
  // The stream stays open until Close or Release. After a failure, SayWhy
  // tells why.
  bool Create(const char* path, const sys::FileIdentity* inputs, int count,
              bool mayCreateThroughLink, bool* declinedLink);

  // Writes why the last Create failed, as "Reason: " and a few words, a
  // full stop and a line break, into `text` of `size` bytes (cut to fit).
  // Throws nothing.
  void SayWhy(char* text, size_t size) const;

  // The stream to write the next line to, or null when there is none: not
  // created, or a write failed (no more lines are written then).
  FILE* Stream() const { return failed_ ? nullptr : stream_; }

  // Ends the line just written to Stream(), which is at most
  // LONGEST_LINE bytes long. Lines go to the file whole, in batches of at
  // most BATCH_BYTES (one by one where sys::UnsentBytes cannot tell): a line is
  // never split across two writes, so a card that takes writes in requests of
  // BATCH_BYTES or more gets whole lines in each, and a process ended at once
  // between two requests leaves whole lines only. When a write fails (the disk
  // is full, say), the file is cut back to the end of the last line that
  // reached it whole, and every later line is passed over. Returns false then,
  // and from then on.
  bool EndLine();

  // Whether every line written reached the file (as far as it is known:
  // after Close, for certain).
  bool Failed() const { return failed_; }

  // Sends what is left to the file and closes it. Returns false, and
  // Failed() tells so from then on, when a line was lost before or the file
  // system reports a failed write when the file is closed.
  bool Close();

  // Closes the stream, if any, whatever the outcome, and forgets it.
  void Release();

 private:
  // Sends every line ended so far to the file; on failure cuts back.
  bool SendLines();
  void CutBackToWholeLines();

  FILE* stream_ = nullptr;
  bool failed_ = false;
  // Why the last Create failed: the system's failure, or the file was an
  // input.
  sys::Failure createFailure_;
  bool wasAnInput_ = false;
  // Whether lines are sent in batches rather than one by one.
  bool batched_ = false;
  // Where the last whole line sent ends in the file (meaningful for a
  // regular file, the only kind that is ever cut back).
  int64_t wholeLinesEnd_ = 0;

 public:
  // The longest line a caller may write before EndLine.
  static constexpr int64_t LONGEST_LINE = 128;
  // A batch is sent before the next line could take it past this many
  // bytes (an all-new run then writes one call per batch instead of one
  // per line).
  static constexpr int64_t BATCH_BYTES = 4096;

 private:
  static constexpr int BATCH_LINES = BATCH_BYTES / 2;
  // The stream's buffer: never full, so the stream itself never writes
  // part of a batch.
  char buffer_[2 * BATCH_BYTES] = {};
  // Where each line waiting in the buffer ends, counted from its start.
  int64_t lineEnds_[BATCH_LINES] = {};
  int pendingLines_ = 0;
};

#endif  // NEWENTRYFINDER_RUN_NEW_ENTRIES_FILE_H_
