/*
 * Counts this process's open descriptors and its mappings of named objects from /proc/self, and
 * can lower its descriptor limit.
 */
#include "support/process_resources.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zemcom::test {

ProcessResources processResources() {
  ProcessResources resources;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++resources.handles;
    }
    ::closedir(listing);
    --resources.handles;  // the listing's own
  }
  // Only the library's: a sanitizer's allocator maps regions of its own as the process goes on.
  const char* place = std::getenv("ZEMCOM_OBJECTS_DIR");  // NOLINT(concurrency-mt-unsafe)
  // The closing slash keeps /tmp/a from matching /tmp/ab.
  const std::string objects = place != nullptr ? std::string(place) + "/" : "";
  if (std::FILE* maps = std::fopen("/proc/self/maps", "re")) {
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
      const std::string_view text(line);
      // An empty string is found in every line, so without the variable this test must be skipped,
      // or all mappings would count.
      const bool ofObjects = !objects.empty() && text.find(objects) != std::string_view::npos;
      if (ofObjects || text.find("/SYSV") != std::string_view::npos) ++resources.mappings;
    }
    std::fclose(maps);
  }
  return resources;
}

bool limitOpenDescriptors(std::size_t limit) {
  // Soft and hard limit together: an unprivileged process cannot raise the hard one again.
  const rlimit lowered{limit, limit};
  return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

}  // namespace zemcom::test
