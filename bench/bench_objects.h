// Benchmarks open their named objects in a private objects directory of their own.
#pragma once

#include <stdlib.h>

#include <string>

namespace zemcom::bench {

// Points ZEMCOM_OBJECTS_DIR into a fresh temporary folder for this process; the folder.
inline std::string isolateObjects() {
  char pattern[] = "/tmp/zemcom-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return {};
  ::setenv("ZEMCOM_OBJECTS_DIR", (std::string(made) + "/zemcom").c_str(), 1);
  return made;
}

}  // namespace zemcom::bench
