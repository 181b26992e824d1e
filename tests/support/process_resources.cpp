/*
 * Counts this process's open descriptors and all its mapped regions from /proc/self, and can lower
 * its descriptor limit.
 */
#include "support/process_resources.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>

namespace zemcom::test {

ProcessResources processResources() {
  ProcessResources resources;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++resources.handles;
    }
    ::closedir(listing);
    // With 0, 1 and 2 open the loop counts four, and three remain.
    --resources.handles;  // the listing's own
  }
  if (std::FILE* maps = std::fopen("/proc/self/maps", "re")) {
    // Each region is one line, so newlines are counted, however long a line is.
    for (int c = std::fgetc(maps); c != EOF; c = std::fgetc(maps)) {
      if (c == '\n') ++resources.mappings;
    }
    std::fclose(maps);
  }
  return resources;
}

bool limitOpenDescriptors(std::size_t limit) {
  const rlimit lowered{limit, limit};
  return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

}  // namespace zemcom::test
