#include <unistd.h>

#include <cstdlib>

#include "console.h"

namespace zemcom::inspect {

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// The same rule as the library's objects directory: named here only to tell the user where.
std::string objectsPlaceForMessages() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zemcom";
  return "/dev/shm/zemcom-" + std::to_string(::geteuid());
}

}  // namespace zemcom::inspect
