#include "run/new_entries_file.h"

#include <cerrno>
#include <exception>
#include <string>

namespace {

// Opens `path` for writing without emptying it; -1 when it cannot be. The
// file is created only where the name is free, or (when allowed) where it
// is a link to a file that does not exist yet: such a link may lead to a
// missing input, which must not be created under the output's name.
int OpenWithoutEmptying(const char* path, bool mayCreateThroughLink,
                        bool* declinedLink) {
  const int fd = sys::OpenToWrite(path, sys::Creation::NEW_ONLY);
  if (fd != -1 || errno != EEXIST) return fd;
  // The name exists: a file, or a link.
  const int existing = sys::OpenToWrite(path, sys::Creation::EXISTING_ONLY);
  if (existing != -1 || errno != ENOENT) return existing;
  // A link to a file that does not exist (yet).
  if (!mayCreateThroughLink) {
    *declinedLink = true;
    return -1;
  }
  return sys::OpenToWrite(path, sys::Creation::EITHER);
}

}  // namespace

sys::FileIdentity IdentityOf(FILE* stream) {
  return sys::StampOf(sys::DescriptorOf(stream)).identity;
}

bool NewEntriesFile::Create(const char* path, const sys::FileIdentity* inputs,
                            int count, bool mayCreateThroughLink,
                            bool* declinedLink) {
  Release();
  *declinedLink = false;
  wasAnInput_ = false;
  // Keeps why after a failed call, and closes `fd` unless it is -1.
  const auto fail = [this](int fd) {
    createFailure_ = sys::LastFailure();
    if (fd != -1) sys::Close(fd);
    return false;
  };
  const int fd = OpenWithoutEmptying(path, mayCreateThroughLink, declinedLink);
  if (fd == -1) return fail(fd);
  const sys::FileIdentity output = sys::StampOf(fd).identity;
  for (int i = 0; i < count; ++i) {
    if (sys::SameFile(output, inputs[i])) {
      sys::Close(fd);
      wasAnInput_ = true;
      return false;
    }
  }
  // Only now, with the file known to be none of the inputs, is it emptied.
  // A device or a FIFO has nothing to empty.
  if (sys::IsRegularFile(fd) && !sys::SetFileLength(fd, 0)) return fail(fd);
  stream_ = sys::WriteStreamOn(fd);
  if (stream_ == nullptr) return fail(fd);
  std::setvbuf(stream_, buffer_, _IOFBF, sizeof(buffer_));
  batched_ = sys::TELLS_UNSENT_BYTES;
  pendingLines_ = 0;
  failed_ = false;
  wholeLinesEnd_ = 0;
  return true;
}

void NewEntriesFile::SayWhy(char* text, size_t size) const {
  const char* why = "it is the database or the menu under another name";
  std::string described;
  if (!wasAnInput_) {
    try {
      described = sys::Describe(createFailure_);
      why = described.c_str();
    } catch (const std::exception&) {  // out of memory
      why = "out of memory";
    }
  }
  std::snprintf(text, size, "Reason: %s.\n", why);
}

bool NewEntriesFile::EndLine() {
  if (stream_ == nullptr || failed_) return false;
  if (!batched_) return SendLines();
  // Every line in the buffer is whole, and the buffer never fills up by
  // itself (a batch is sent before it could pass BATCH_BYTES): counting its
  // bytes tells where each line ends without a position query.
  const int64_t pending = sys::UnsentBytes(stream_);
  lineEnds_[pendingLines_++] = pending;
  if (pending + LONGEST_LINE <= BATCH_BYTES && pendingLines_ < BATCH_LINES) {
    return true;
  }
  return SendLines();
}

bool NewEntriesFile::SendLines() {
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    failed_ = true;
    CutBackToWholeLines();
    return false;
  }
  if (!batched_) {
    // Sent line by line: the file tells where the line ends.
    wholeLinesEnd_ = sys::StreamPosition(stream_);
  } else if (pendingLines_ > 0) {
    wholeLinesEnd_ += lineEnds_[pendingLines_ - 1];
  }
  pendingLines_ = 0;
  return true;
}

void NewEntriesFile::CutBackToWholeLines() {
  // The failed flush has left a part of the lines in the file, or none;
  // the stream has let go of the rest. A device or a FIFO cannot be cut.
  const int fd = sys::DescriptorOf(stream_);
  if (!sys::IsRegularFile(fd)) return;
  int64_t keep = wholeLinesEnd_;
  // The lines of the batch that reached the file whole are kept: the
  // file's position tells how far the writes came.
  const int64_t reached = pendingLines_ > 0 ? sys::PositionOf(fd) : -1;
  for (int i = 0; i < pendingLines_ && reached != -1 &&
                  wholeLinesEnd_ + lineEnds_[i] <= reached;
       ++i) {
    keep = wholeLinesEnd_ + lineEnds_[i];
  }
  pendingLines_ = 0;
  sys::SetFileLength(fd, keep);
}

bool NewEntriesFile::Close() {
  if (stream_ == nullptr) return !failed_;
  if (!failed_) SendLines();
  // A network share or a FUSE file system may report a lost write only
  // when the file is closed.
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
  return !failed_;
}

void NewEntriesFile::Release() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  pendingLines_ = 0;
  failed_ = false;
  wholeLinesEnd_ = 0;
}
