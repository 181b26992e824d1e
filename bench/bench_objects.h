// Benchmarks open their named objects in a private objects directory of their own.
#pragma once

#include <stdlib.h>

#include <string>

namespace zemcom::bench {

// Points XDG_RUNTIME_DIR at a fresh temporary directory for this process.
inline std::string isolateObjects() {
  char pattern[] = "/tmp/zemcom-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return {};
  ::setenv("XDG_RUNTIME_DIR", made, 1);
  return made;
}

}  // namespace zemcom::bench
