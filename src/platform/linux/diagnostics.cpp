// A developer's line on the standard error stream, written with one system call where it can.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace zemcom::platform {

void writeDiagnostic(std::string_view line) {
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace zemcom::platform
