// The descriptors open in this process (Linux: /proc/self/fd), sorted, without the one that
// reads the listing. Used to show that nothing leaks into a started program or out of a walk.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zemcom::test {

inline std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return fds;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(listing);
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace zemcom::test
