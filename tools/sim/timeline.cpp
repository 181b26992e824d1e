#include "timeline.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace zemcom::sim {
namespace {

// Long enough for every line zemcom-sim prints; a pipe takes up to PIPE_BUF (4096) bytes in one
// piece, so a line this long is never split between readers either.
constexpr std::size_t kLineCapacity = 512;

}  // namespace

void writeWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to print: the run goes on without its timeline
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Timeline::event(const char* format, ...) const {
  char line[kLineCapacity];
  const double ms = millisecondsBetween(epochNs_, monotonicNanoseconds());
  int used = std::snprintf(line, sizeof line, "%9.1f ms  %-9s  ", ms, side_);
  if (used < 0) return;
  std::size_t length = static_cast<std::size_t>(used);

  va_list arguments;
  va_start(arguments, format);
  used = std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
  va_end(arguments);
  if (used < 0) return;
  length += static_cast<std::size_t>(used);
  // vsnprintf cut the text to what fits before the newline.
  if (length > sizeof line - 2) length = sizeof line - 2;
  line[length++] = '\n';
  writeWhole(fd_, line, length);
}

}  // namespace zemcom::sim
