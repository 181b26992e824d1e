// Real helper processes for multi-process tests. A child runs under a deadline that the test
// enforces: a hung child is killed and fails the test instead of hanging the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemcom::test {

class ChildProcess {
 public:
  // Starts `program` with `arguments`; its stdout is read through a pipe, its stderr goes to
  // the test's stderr. The child inherits the test's environment (ZEMCOM_OBJECTS_DIR included).
  // Where the tests run under an emulator, a program of theirs starts through it (its process
  // is the emulator's, with the same process id).
  static ChildProcess start(const std::string& program, const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child that is still running

  // The next line the child prints, without its newline; nothing when the child closes its
  // output or the time runs out first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one equals `expected`; false on time-out or end of output.
  bool waitForLine(const std::string& expected, std::chrono::milliseconds timeout);
  // Writes a line to the child's stdin.
  void writeLine(const std::string& line);
  // Closes the child's stdin, so that a child reading it sees its end.
  void closeInput();

  // Waits for the child to end; its exit code, or nothing (after killing it) on time-out. A
  // child ended by a signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill(int signal);
  // Ends the child at once, giving it no chance to clean up, as a crash would (SIGKILL on
  // POSIX, TerminateProcess on Windows). wait() then gives 128 + 9 on both.
  void terminate();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int outFd, int inFd) : pid_(pid), outFd_(outFd), inFd_(inFd) {}
  pid_t pid_ = -1;
  int outFd_ = -1;
  int inFd_ = -1;
  // The next whole line already read from the pipe, taken out of the buffer.
  std::optional<std::string> takeBufferedLine();

  std::string buffer_;
  bool reaped_ = false;
  // Windows: the process handle (the pipe handles are kept in outFd_ and inFd_).
  std::intptr_t process_ = -1;
};

}  // namespace zemcom::test
