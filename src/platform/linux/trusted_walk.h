// Reaching a path as the kernel would, one name at a time, but judging each step by the trust
// rule first: a folder before anything is looked up in it, a link before it is followed. Every
// entry is opened from its folder's descriptor by name, never by a path again, and every link
// is read and its target walked the same way (from "/" when it is absolute). So what the walk
// reaches is what a lookup of the same path by the kernel reaches as long as nobody but this
// user and root changes the folders on the way, which the rule makes sure of.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "folder_trust.h"
#include "unique_fd.h"

namespace zemcom::platform::linux_os {

// An entry that a walk reached: held as an O_PATH descriptor, with what it was when reached,
// and its path from "/" without links, "." or "..".
struct Reached {
  UniqueFd fd;
  struct stat st {};
  std::string path;
};

// Why a walk did not reach its entry.
struct WalkStop {
  enum class Kind { refused, missing, notFolder, tooManyLinks, failed };
  Kind kind = Kind::failed;
  std::string path;  // the entry it stopped at, from "/"
  Judged judged;     // what the rule found (refused)
  int error = 0;     // the system's (failed)
};

// Reaches `path`: absolute, or relative to `from` (which must be a folder that the rule lets be
// crossed). A link in the last place is followed when `followLast`, and then judged as every
// link is; the last entry itself is not judged, since only its caller knows what it is for.
// Nothing, and `stop` filled in, when a step fails or is refused.
[[nodiscard]] std::optional<Reached> walkTrusted(const TrustRule& rule, const Reached* from,
                                                 std::string_view path, bool followLast,
                                                 WalkStop& stop);

// A copy of `reached` (another descriptor of the same entry).
[[nodiscard]] std::optional<Reached> duplicate(const Reached& reached);

}  // namespace zemcom::platform::linux_os
