/*
 * Starts a child with posix_spawn, its stdin and stdout joined to two pipes, and keeps the
 * parent's ends with the process id. Output gathers in buffer_ until readLine() can hand out a
 * whole line. reaped_ records that the exit status has been collected: from then on the id may
 * belong to another process, so no method signals or waits for it again. Call wait() before
 * destruction if the exit code matters, because the destructor kills a child not yet reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/emulated_programs.h"

extern char** environ;

namespace zemcom::test {

ChildProcess ChildProcess::start(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  int out[2];
  int in[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // stdin open and never see its end. The copies made by dup2 below lose the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // Under an emulator, the program runs through it (the child's process is the emulator's).
  std::vector<std::string> storage = commandLineFor(program, arguments);
  // These pointers lead into the strings of storage, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, storage[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(in[1]);
    throw std::runtime_error("cannot start " + program);
  }
  return ChildProcess(pid, out[0], in[1]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      inFd_(std::exchange(other.inFd_, -1)),
      buffer_(std::move(other.buffer_)),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (inFd_ >= 0) ::close(inFd_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = takeBufferedLine()) return line;
    // Once the time is up the pipe is still looked at once: a time-out of 0 reads what an
    // ended child left in it.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    pollfd p{outFd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
    // Zero means the child closed its output; a last piece without a newline stays in buffer_ and
    // is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(inFd_, data.data(), data.size());
}

void ChildProcess::closeInput() {
  if (inFd_ >= 0) ::close(std::exchange(inFd_, -1));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The status can be collected once only, so a second call gives nothing.
  if (reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL (9) gives 137.
      return 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so a time-out of 0 still collects a child that has ended.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Must come before reaped_ is set, as kill() then does nothing.
      kill(SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Leaves the child unreaped, for wait() or the destructor to collect.
void ChildProcess::terminate() { kill(SIGKILL); }

}  // namespace zemcom::test
