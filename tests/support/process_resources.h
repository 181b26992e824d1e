// What this process holds of the system right now, counted as the system's own tools count it:
// open descriptors or handles, and mapped regions. Used to show that a load and unload of the
// library leaves nothing behind.
#pragma once

#include <cstddef>

namespace zemcom::test {

struct ProcessResources {
  // Linux: entries of /proc/self/fd; Windows: the number of the next handle, which rises with
  // every handle left open
  std::size_t handles = 0;
  // Linux: mappings of the named objects (files of the objects directory, System V segments);
  // Windows: views of mapped files
  std::size_t mappings = 0;
};

[[nodiscard]] ProcessResources processResources();

// Lowers the number of descriptors this process may have open (Linux: RLIMIT_NOFILE); false
// where the system has no such limit (Windows) or refuses.
bool limitOpenDescriptors(std::size_t limit);

}  // namespace zemcom::test
