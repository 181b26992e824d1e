// Starting a found program and letting go of it.
//
// The host forks an intermediate child, which forks the program's process and exits at once;
// the host reaps the intermediate child right away, and the program's process, now an orphan,
// belongs to init (or the nearest subreaper). So no zombie is ever left in the host, and the
// host keeps nothing of the program.
//
// What runs is the file the search opened and judged: execveat() on its descriptor (or, where
// there is none, the descriptor's /proc/self/fd link), never a path looked up again. Whether it
// began to run is learnt through a close-on-exec pipe: a successful exec closes it without a word,
// a failed one writes its errno into it first. Between fork and exec only async-signal-safe calls
// are made, since the host may run other threads.
//
// The intermediate child's very first act is to close every descriptor it inherited but the
// standard streams, the pipe and the program's descriptor. The host's descriptors carry its
// holds on the named objects (flock locks live as long as any copy of a descriptor does), so
// a host that dies while it starts the companion must not leave them alive in a child. The
// program's process is forked from there and so never holds them at all. It gets a session of
// its own (it is no longer tied to the host's terminal), no blocked signals and no ignored ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "device_path.h"
#include "platform/system_services.h"
#include "unicode/utf.h"
#include "unique_fd.h"

extern char** environ;

namespace zemcom::platform {
namespace {

[[noreturn]] void reportAndExit(int pipeFd, int error) {
  [[maybe_unused]] const ssize_t n = ::write(pipeFd, &error, sizeof error);
  ::_exit(127);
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

// Keeps 0 to 2 and the two descriptors given, closes everything else.
void keepOnly(int a, int b, int highestFd) {
  const int low = std::max(std::min(a, b), 2);
  const int high = std::max(a, b);
  closeRange(3, low - 1, highestFd);
  closeRange(low + 1, high - 1, highestFd);
  closeRange(std::max(high + 1, 3), static_cast<int>(~0U >> 1), highestFd);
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

long execProgram(int programFd, char* const argv[]) {
  return ::syscall(SYS_execveat, programFd, "", argv, environ, AT_EMPTY_PATH);
}

// Whether the file at `path` is a script (begins with "#!").
bool isScript(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  const bool script = ::read(fd, magic, sizeof magic) == 2 && magic[0] == '#' && magic[1] == '!';
  ::close(fd);
  return script;
}

// Without execveat (a kernel before 3.19, a sandbox that refuses it with ENOSYS, qemu-user
// before 8.0): the descriptor's own file through its /proc/self/fd link, as the C library's
// fexecve does, still no path looked up again. A script's interpreter reads it by that path,
// which the exec would close, so a script keeps its descriptor; the kernel cannot tell us here.
long execThroughProc(int programFd, const char* procPath, char* const argv[]) {
  if (isScript(procPath)) ::fcntl(programFd, F_SETFD, 0);
  return ::execve(procPath, argv, environ);
}

[[noreturn]] void runIntermediateChild(int programFd, const char* procPath, char* const argv[],
                                       int pipeFd, int highestFd) {
  keepOnly(programFd, pipeFd, highestFd);
  const pid_t program = ::fork();
  if (program < 0) reportAndExit(pipeFd, errno);
  if (program > 0) ::_exit(0);
  ::setsid();
  resetSignals();
  execProgram(programFd, argv);
  // A script: its interpreter reads it as /dev/fd/N, which the exec would have closed. Only
  // then does the program keep that one descriptor, the script itself.
  if (errno == ENOENT && ::fcntl(programFd, F_SETFD, 0) == 0) execProgram(programFd, argv);
  if (errno == ENOSYS) execThroughProc(programFd, procPath, argv);
  reportAndExit(pipeFd, errno);
}

int highestPossibleFd() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(limit.rlim_cur > 1048576 ? 1048576 : limit.rlim_cur) - 1;
}

}  // namespace

bool startProgram(const FoundProgram& program, std::u16string_view argument) {
  auto posixPath = linux_os::toPosixPath(program.devicePath());
  auto posixArgument = unicode::utf8FromUtf16(argument);
  if (!posixPath || !posixArgument || program.native().fd < 0) return false;
  // Everything the children use is prepared here: after fork they may not allocate.
  char* const argv[] = {posixPath->data(), posixArgument->data(), nullptr};
  const int highestFd = highestPossibleFd();
  const std::string procPath = "/proc/self/fd/" + std::to_string(program.native().fd);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  linux_os::UniqueFd readEnd(fds[0]);
  linux_os::UniqueFd writeEnd(fds[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return false;
  if (intermediate == 0) {
    runIntermediateChild(program.native().fd, procPath.c_str(), argv, writeEnd.get(), highestFd);
  }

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
