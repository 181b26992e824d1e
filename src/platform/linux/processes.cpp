// Processes by id on Linux: a process's start time is field 22 of /proc/<pid>/stat (clock ticks
// since boot), read into a buffer of the stack. The name in field 2 may hold spaces and
// parentheses, so the fields after it are counted from its last ")".
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/processes.h"

namespace zemcom::platform {

std::optional<std::uint64_t> processStartTime(std::uint32_t processId) noexcept {
  if (processId == 0) return std::nullopt;
  // Relative to /proc, not "/proc/<pid>/stat": qemu-user answers that path, for its own
  // process, with a stat of its own making whose start time is not the kernel's, which every
  // other process reads; so on an emulated device no process would match its own record.
  const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return std::nullopt;
  char path[32];
  (void)std::snprintf(path, sizeof path, "%u/stat", processId);
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  ::close(proc);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  text[length] = '\0';
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) return std::nullopt;
  const char* const end = text + length;
  // Field 3, the state, follows ") "; a zombie (Z) or a dead task (X) has ended.
  if (end - field < 3 || field[2] == 'Z' || field[2] == 'X') return std::nullopt;
  // The start time, field 22, follows the 20th space after the name.
  for (int spaces = 0; spaces < 20; ++spaces) {
    field = static_cast<const char*>(std::memchr(field + 1, ' ', end - field - 1));
    if (field == nullptr) return std::nullopt;
  }
  std::uint64_t start = 0;
  const auto parsed = std::from_chars(field + 1, end, start);
  if (parsed.ec != std::errc() || start == 0) return std::nullopt;
  return start;
}

bool onForkInChild(void (*handler)()) noexcept {
  // glibc removes the handlers of a shared object when it is unloaded, so an unloaded library
  // leaves no handler behind to call.
  return ::pthread_atfork(nullptr, nullptr, handler) == 0;
}

}  // namespace zemcom::platform
