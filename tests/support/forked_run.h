// Parts of a test that must run in a process of their own: in a mount namespace of their own
// (a small tmpfs, a private /dev/shm or /run/user), or under a seccomp filter that cannot be
// lifted again. The child reports through a pipe; the test asserts on what it reported. A
// child that hangs is killed at its deadline, and one that dies by a signal says so.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zemcom::test {

// What the child tells. Checks that fail are collected; skip() ends the child as "cannot be
// set up here".
class ForkedReport {
 public:
  explicit ForkedReport(int fd) : fd_(fd) {}
  void check(bool holds, const std::string& what) {
    if (!holds) write("FAIL " + what + "\n");
  }
  void note(const std::string& what) { write("NOTE " + what + "\n"); }
  [[noreturn]] void skip(const std::string& why) {
    write("SKIP " + why + "\n");
    ::_exit(77);
  }

 private:
  void write(const std::string& line) {
    [[maybe_unused]] const ssize_t n = ::write(fd_, line.data(), line.size());
  }
  int fd_;
};

struct ForkedOutcome {
  bool skipped = false;
  int signal = 0;  // the signal that ended the child, 0 when it exited
  bool timedOut = false;
  std::string failures;  // one "FAIL ..." line per failed check
  std::string notes;     // the NOTE lines and the skip reason
  [[nodiscard]] bool passed() const {
    return !skipped && signal == 0 && !timedOut && failures.empty();
  }
};

inline ForkedOutcome runForked(const std::function<void(ForkedReport&)>& work,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  ForkedOutcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.failures = "FAIL no pipe\n";
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ForkedReport report(fds[1]);
    work(report);
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t lineEnd = text.find('\n', start);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(start, lineEnd - start + 1);
    (line.rfind("FAIL ", 0) == 0 ? outcome.failures : outcome.notes) += line;
    start = lineEnd + 1;
  }
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) outcome.skipped = true;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 77 &&
      outcome.failures.empty()) {
    outcome.failures = "FAIL the child exited with " + std::to_string(WEXITSTATUS(status)) + "\n";
  }
  return outcome;
}

namespace detail {
inline bool writeText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}
}  // namespace detail

// In a forked child: gives it mounts of its own. As root a mount namespace of its own is
// enough; another user becomes root of a user namespace of its own first (as
// `unshare --user --map-root-user --mount` does), where it may mount a tmpfs but not act as
// any other user. Nothing when neither is allowed here; `why` then says so.
inline bool enterPrivateMounts(bool needRealRoot, std::string& why) {
  if (::geteuid() != 0) {
    if (needRealRoot) {
      why = "needs root";
      return false;
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("no user namespace: ") + std::strerror(errno);
      return false;
    }
    detail::writeText("/proc/self/setgroups", "deny");
    if (!detail::writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !detail::writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      why = "cannot map root in the user namespace";
      return false;
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("no mount namespace: ") + std::strerror(errno);
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

inline bool mountTmpfs(const std::string& at, const std::string& options) {
  return ::mount("zemcom-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

}  // namespace zemcom::test
