// Starting a found program and watching it for a little while.
//
// The host forks an intermediate child, which forks the program's process. The program's
// process runs the program by its path (execve), so a script's interpreter gets that path as
// its $0 and reads the script by it, and the program gets it as argv[0]; nothing else is
// looked up on the way but what the trust rule judged (launch_primitives.h). The intermediate
// child learns from a close-on-exec pipe whether the exec succeeded (a successful exec closes
// it without a word, a failed one writes its errno into it first) and tells the host, with the
// new process's id. Then it stays as the program's parent for the watch: when the program ends
// within it (its dynamic loader or its interpreter failed), it tells the host the exit status.
// It ends when the program ends, when the host closes its end of the pipe (the host let go of
// the watch, or died), or after kWatchLimit, whichever comes first; the host then reaps it, and
// the program's process, an orphan by now, belongs to init (or the nearest subreaper). So no
// zombie is left in the host, and once the watch is over the host keeps nothing of the program.
//
// Between fork and exec only async-signal-safe calls are made, since the host may run other
// threads. The intermediate child's very first act is to close every descriptor it inherited
// but the standard streams and its pipe to the host. The host's descriptors carry its holds on
// the named objects (flock locks live as long as any copy of a descriptor does), so a host
// that dies while it starts the companion must not leave them alive in a child. The program's
// process is forked from there and so never holds them at all, nor any descriptor of the
// library. It gets a session of its own (it is no longer tied to the host's terminal), no
// blocked signals and no ignored ones.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "device_path.h"
#include "platform/launch_seam.h"
#include "unicode/utf.h"
#include "unique_fd.h"

extern char** environ;

namespace zemcom::platform {
namespace {

// How long the intermediate child watches the program at most, should the host never let go.
constexpr int kWatchLimitMs = 10000;
// How often it looks whether the program ended or the host let go.
constexpr int kWatchStepMs = 5;

// What the intermediate child tells the host, in this order: the exec's outcome, then, when the
// program ended during the watch, its status.
struct Report {
  std::int32_t kind;   // kExecuted or kEnded
  std::int32_t value;  // errno of a failed exec (0: it ran), or the exit status
  std::int32_t processId;
};
constexpr std::int32_t kExecuted = 1;
constexpr std::int32_t kEnded = 2;

void send(int fd, const Report& report) {
  // One write of a few bytes into a pipe is atomic; a host that has gone makes it fail, which
  // changes nothing here (SIGPIPE is ignored in the watcher).
  [[maybe_unused]] const ssize_t n = ::write(fd, &report, sizeof report);
}

// Closes [first, last]; by one system call where the kernel has close_range (5.9 and later).
void closeRange(int first, int last, int highestFd) {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
      0) {
    return;
  }
  for (int fd = first; fd <= std::min(last, highestFd); ++fd) ::close(fd);
}

// Keeps 0 to 2 and `keep`, closes everything else.
void keepOnly(int keep, int highestFd) {
  closeRange(3, keep - 1, highestFd);
  closeRange(std::max(keep + 1, 3), static_cast<int>(~0U >> 1), highestFd);
}

void resetSignals() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      ::sigaction(signal, &byDefault, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  // The child has one thread; sigprocmask is what is async-signal-safe here.
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe)
}

std::int32_t statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 0;
}

void sleepStep() {
  const timespec step{0, kWatchStepMs * 1000000L};
  ::nanosleep(&step, nullptr);
}

// True once the host has closed its end of the pipe (let go of the watch, or died).
bool hostLetGo(int reportFd) {
  pollfd watched{reportFd, 0, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

[[noreturn]] void runIntermediateChild(const char* path, char* const argv[], int reportFd,
                                       int highestFd) {
  keepOnly(reportFd, highestFd);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // A host that ignores SIGCHLD would have its children reaped by the kernel, and the watcher
  // could then never learn how the program ended.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &byDefault, nullptr);
  int execFds[2];
  if (::pipe2(execFds, O_CLOEXEC) != 0) {
    send(reportFd, Report{kExecuted, errno, 0});
    ::_exit(0);
  }
  const pid_t program = ::fork();
  if (program < 0) {
    send(reportFd, Report{kExecuted, errno, 0});
    ::_exit(0);
  }
  if (program == 0) {
    ::close(execFds[0]);
    ::close(reportFd);
    ::setsid();
    resetSignals();
    ::execve(path, argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(execFds[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(execFds[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(execFds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(execFds[0]);
  if (got > 0) {
    int ignored = 0;
    ::waitpid(program, &ignored, 0);
    send(reportFd, Report{kExecuted, error != 0 ? error : ENOEXEC, program});
    ::_exit(0);
  }
  send(reportFd, Report{kExecuted, 0, program});
  for (int waited = 0; waited < kWatchLimitMs; waited += kWatchStepMs) {
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) == program) {
      send(reportFd, Report{kEnded, statusOf(status), program});
      ::_exit(0);
    }
    if (hostLetGo(reportFd)) break;
    sleepStep();
  }
  ::_exit(0);
}

int highestPossibleFd() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(limit.rlim_cur > 1048576 ? 1048576 : limit.rlim_cur) - 1;
}

bool readReport(int fd, Report& report) {
  ssize_t got = 0;
  do {
    got = ::read(fd, &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof report);
}

void reap(pid_t child) {
  int status = 0;
  // ECHILD: a SIGCHLD handler of the host, or SIG_IGN, reaped it first.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<StartedProgram> startProgram(const LaunchServices::Program& program,
                                           std::u16string_view argument) {
  auto posixPath = linux_os::toPosixPath(program.devicePath());
  auto posixArgument = unicode::utf8FromUtf16(argument);
  if (!posixPath || !posixArgument) return std::nullopt;
  // Everything the children use is prepared here: after fork they may not allocate.
  char* const argv[] = {posixPath->data(), posixArgument->data(), nullptr};
  const int highestFd = highestPossibleFd();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  linux_os::UniqueFd readEnd(fds[0]);
  linux_os::UniqueFd writeEnd(fds[1]);

  const pid_t watcher = ::fork();
  if (watcher < 0) return std::nullopt;
  if (watcher == 0) runIntermediateChild(posixPath->c_str(), argv, writeEnd.get(), highestFd);

  writeEnd.reset();
  Report report{};
  if (!readReport(readEnd.get(), report) || report.kind != kExecuted || report.value != 0 ||
      report.processId <= 0) {
    reap(watcher);
    return std::nullopt;
  }
  return StartedProgram(NativeStarted{watcher, readEnd.release(),
                                      static_cast<std::uint32_t>(report.processId), false});
}

std::uint32_t StartedProgram::processId() const { return native_.get().processId; }

std::optional<std::uint32_t> StartedProgram::awaitEnd(std::chrono::milliseconds timeout) {
  NativeStarted& started = native_.get();
  if (started.watchOver || started.reportFd < 0) return std::nullopt;
  pollfd watched{started.reportFd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return std::nullopt;
  Report report{};
  if (!readReport(started.reportFd, report) || report.kind != kEnded) {
    // The watcher ended without a word: its watch is over.
    started.watchOver = true;
    return std::nullopt;
  }
  started.watchOver = true;
  return static_cast<std::uint32_t>(report.value);
}

void backend::closeStarted(NativeStarted& started) noexcept {
  // Closing the pipe tells the watcher to end (within one step of its watch); then it is
  // reaped, and nothing of the program is left in this process.
  if (started.reportFd >= 0) ::close(started.reportFd);
  if (started.watcher > 0) reap(started.watcher);
  started = NativeStarted{};
}

}  // namespace zemcom::platform
