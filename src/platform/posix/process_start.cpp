// Starting a program and letting go of it.
//
// The host forks an intermediate child, which forks the program's process and exits at once;
// the host reaps the intermediate child right away, and the program's process, now an orphan,
// belongs to init (or the nearest subreaper). So no zombie is ever left in the host, and the
// host keeps nothing of the program.
//
// Whether the program began to run is learnt through a close-on-exec pipe: a successful exec
// closes it without a word, a failed one writes its errno into it first. Between fork and exec
// only async-signal-safe calls are made, since the host may run other threads.
//
// The program gets the standard streams and nothing else: every other descriptor is marked
// close-on-exec before the exec, whoever opened it and however. It gets a session of its own
// (it is no longer tied to the host's terminal), no blocked signals and no ignored ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "device_path.h"
#include "system_services.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

[[noreturn]] void reportAndExit(int pipeFd, int error) {
  [[maybe_unused]] const ssize_t n = ::write(pipeFd, &error, sizeof error);
  ::_exit(127);
}

// In the program's process, before the exec.
void keepOnlyStandardStreams(int highestFd) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: mark them one by one.
  for (int fd = 3; fd <= highestFd; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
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

[[noreturn]] void runIntermediateChild(const char* path, char* const argv[], int pipeFd,
                                       int highestFd) {
  const pid_t program = ::fork();
  if (program < 0) reportAndExit(pipeFd, errno);
  if (program > 0) ::_exit(0);
  ::setsid();
  resetSignals();
  keepOnlyStandardStreams(highestFd);
  ::execv(path, argv);
  reportAndExit(pipeFd, errno);
}

int highestPossibleFd() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(limit.rlim_cur > 1048576 ? 1048576 : limit.rlim_cur) - 1;
}

}  // namespace

bool startProcess(std::u16string_view path, std::u16string_view argument) {
  auto posixPath = posix::toPosixPath(path);
  auto posixArgument = posix::toUtf8(argument);
  if (!posixPath || !posixArgument) return false;
  // Everything the children use is prepared here: after fork they may not allocate.
  char* const argv[] = {posixPath->data(), posixArgument->data(), nullptr};
  const int highestFd = highestPossibleFd();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix::UniqueFd readEnd(fds[0]);
  posix::UniqueFd writeEnd(fds[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return false;
  if (intermediate == 0) runIntermediateChild(posixPath->c_str(), argv, writeEnd.get(), highestFd);

  writeEnd.reset();
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(intermediate, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // The intermediate child exits with 0 only once the program's process exists. (ECHILD: a
  // SIGCHLD handler of the host, or SIG_IGN, reaped it first; then the pipe alone tells.)
  const bool forked = reaped != intermediate || (WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int childError = 0;
  ssize_t got = 0;
  do {
    got = ::read(readEnd.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  // Nothing to read: the pipe closed by the exec, so the program runs. The intermediate child
  // has exited by now, so its copy of the pipe is gone too.
  return forked && got == 0;
}

}  // namespace zemcom::platform
