// Whom the companion search trusts on Linux, judged as ssh judges a user's files: what this
// user or root owns and nobody else may write. Another user could otherwise drop a program
// into a folder the search crosses, or swap a folder on its way, and have it started as this
// user. A process of this same user is trusted anyway (it could start the program itself).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace zemcom::platform::linux_os {

[[nodiscard]] inline bool ownedByUserOrRoot(const struct stat& st) {
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// A folder the search may cross: a real folder of this user or of root that neither group
// nor others may write. A root-owned folder with the sticky bit (/tmp) is crossed as well:
// there nobody may rename or remove another's entries, and whatever lies in it is judged on
// its own.
[[nodiscard]] inline bool mayCross(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || !ownedByUserOrRoot(st)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

// An entry the search may start: this user's or root's, and neither group nor others may
// write it.
[[nodiscard]] inline bool mayStart(const struct stat& st) {
  return ownedByUserOrRoot(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace zemcom::platform::linux_os
