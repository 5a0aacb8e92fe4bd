// A process of its own that takes something and holds it until it is told
// to let go: a lock, which a process's own other calls would not wait for
// (fcntl locks are the process's).
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_HOLDING_PROCESS_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_HOLDING_PROCESS_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

class HoldingProcess {
 public:
  // Holds with `hold(result)`: what `work` calls once it has taken what it
  // holds, with a byte that tells how that went (result()), and which
  // returns once Release is called; what `work` took is then let go as it
  // returns.
  using Hold = std::function<void(char result)>;

  // Runs `work` in a new process, and returns once it has told its result
  // (0 when it ended without telling).
  explicit HoldingProcess(const std::function<void(const Hold& hold)>& work) {
    int told[2];
    int release[2];
    if (pipe(told) != 0 || pipe(release) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(told[0]);
      close(release[1]);
      work([&](char result) {
        char byte;
        if (write(told[1], &result, 1) != 1 || read(release[0], &byte, 1) < 0) {
          _exit(1);
        }
      });
      _exit(0);
    }
    close(told[1]);
    close(release[0]);
    if (read(told[0], &result_, 1) != 1) result_ = 0;
    close(told[0]);
    release_ = release[1];
  }
  ~HoldingProcess() { Release(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  char result() const { return result_; }

  // Has the process let go and end; returns once it has.
  void Release() {
    if (child_ <= 0) return;
    close(release_);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  char result_ = 0;
};

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_HOLDING_PROCESS_H_
