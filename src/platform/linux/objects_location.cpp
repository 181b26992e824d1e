/*
 * Turns the location inputs into an open descriptor of the objects directory, or into a reason
 * that names the rule followed. An explicit path is split into its parent folder and last name;
 * the home rule takes the home folder and a fixed name. Both then have openHolder reach and judge
 * the parent, and openObjectsDirectory create or open the name relative to the parent's
 * descriptor, so that renaming the path in between cannot swap in a folder that was not judged. An
 * explicit place that fails is an error: the home folder is not tried instead.
 */
#include "objects_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "trusted_walk.h"
#include "unique_fd.h"

namespace zemcom::platform::linux_os {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr const char* kHomeObjectsFolder = ".zemcom";

void appendError(int error, ReasonText& out) {
  char buffer[128];
  // The GNU strerror_r may return a fixed string and leave the buffer untouched, so its result is
  // used, not the buffer.
  out.append(::strerror_r(error, buffer, sizeof buffer));
}

// Where the rule is, for messages: "(location rule: ZEMCOM_OBJECTS_DIR)".
struct Place {
  ReasonText rule;
};

// The problem has to read on after the colon, as in "objects directory /srv/zem (location rule:
// ZEMCOM_OBJECTS_DIR): is not a folder".
NamespaceOpening refused(const Place& place, std::string_view subject, std::string_view path,
                         ReasonText& problem) {
  ReasonText reason;
  reason.append(subject).append(" ").append(path);
  reason.append(" (location rule: ").append(place.rule.view()).append("): ");
  reason.append(problem.view());
  return NamespaceOpening::failed(reason);
}

void appendStop(const WalkStop& stop, ReasonText& out) {
  switch (stop.kind) {
    case WalkStop::Kind::refused:
      out.append(stop.path).append(" is ");
      appendJudged(stop.judged, out);
      break;
    case WalkStop::Kind::missing:
      out.append(stop.path).append(" does not exist");
      break;
    case WalkStop::Kind::notFolder:
      out.append(stop.path).append(" is not a folder");
      break;
    case WalkStop::Kind::tooManyLinks:
      out.append("too many links on the way, at ").append(stop.path);
      break;
    case WalkStop::Kind::failed:
      out.append(stop.path).append(" cannot be reached: ");
      appendError(stop.error, out);
      break;
  }
}

// Creates (mode 0700 whatever the umask) and opens the objects directory `name` inside the
// accepted folder `holder`.
NamespaceOpening openObjectsDirectory(const Reached& holder, const Place& place,
                                      const std::string& name, uid_t uid) {
  // The joined path serves messages and the namespace's description; the calls below use the
  // holder's descriptor and the bare name. A holder at the root already ends in a slash, so "/"
  // and "zem" give "/zem".
  std::string path = holder.path;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  ReasonText problem;
  // The holder is an O_PATH descriptor; names are made and opened in it all the same.
  const bool created = ::mkdirat(holder.fd.get(), name.c_str(), kDirectoryMode) == 0;
  // EEXIST is no failure: the directory may be an old one, or another process made it a moment
  // ago. It is then checked below like a new one.
  if (!created && errno != EEXIST) {
    problem.append("cannot be created: ");
    appendError(errno, problem);
    return refused(place, "objects directory", path, problem);
  }
  // Read access: the directory's descriptor carries the lock that serialises creation.
  UniqueFd fd(
      ::openat(holder.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved because fstatat may overwrite errno. ELOOP and ENOTDIR alone do not tell a link from a
    // plain file here, so the entry itself is looked at.
    const int error = errno;
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(holder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      problem.append(S_ISLNK(st.st_mode) ? "is a symlink" : "is not a folder");
    } else {
      problem.append("cannot be opened: ");
      appendError(error, problem);
    }
    return refused(place, "objects directory", path, problem);
  }
  struct stat st {};
  // The umask may have taken bits from mkdirat's mode (0277 would leave 0500), so a directory made
  // here gets its mode set again. The mode of one that existed is judged, never changed.
  if ((created && ::fchmod(fd.get(), kDirectoryMode) != 0) || ::fstat(fd.get(), &st) != 0) {
    problem.append("cannot be opened: ");
    appendError(errno, problem);
    return refused(place, "objects directory", path, problem);
  }
  if (st.st_uid != uid) {
    problem.append("is owned by uid ").appendNumber(st.st_uid);
    problem.append(", not by this user (uid ").appendNumber(uid).append(")");
  } else if ((st.st_mode & 0777) != kDirectoryMode) {
    // The comparison leaves out the set-id and sticky bits, so 02700 is accepted, but the message
    // shows them.
    problem.append("has mode ").appendMode(st.st_mode & 07777);
    problem.append(", open to others (must be 0700)");
  }
  if (!problem.empty()) return refused(place, "objects directory", path, problem);
  // Up to here the UniqueFd closes the descriptor on every refusal; from here the namespace holds
  // it.
  return NamespaceOpening::opened(ObjectNamespace(NativeNamespace{fd.release(), path}));
}

// The folder `folderPath` that is to hold the objects directory: reached through trusted
// folders and links, and closed to everybody else.
std::optional<Reached> openHolder(const TrustRule& rule, const std::string& folderPath,
                                  ReasonText& problem) {
  WalkStop stop;
  auto holder = walkTrusted(rule, nullptr, folderPath, true, stop);
  if (!holder) {
    appendStop(stop, problem);
    return std::nullopt;
  }
  if (!S_ISDIR(holder->st.st_mode)) {
    problem.append("is not a folder");
    return std::nullopt;
  }
  // Reaching the folder is not enough: it must also pass for holding a name, judged on the status
  // that the walk brought back.
  const Judged holding = rule.holding(holder->st, holder->path);
  if (!holding.passes()) {
    problem.append("is ");
    appendJudged(holding, problem);
    return std::nullopt;
  }
  return holder;
}

NamespaceOpening openExplicit(const LocationInputs& inputs, const TrustRule& rule) {
  Place place;
  place.rule.append(kObjectsDirVariable);
  // Trailing slashes go first, or the last name would come out empty: "/srv/zem//" becomes
  // "/srv/zem". A lone "/" stays and is refused below for its empty name.
  std::string_view given(inputs.objectsDir);
  while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
  ReasonText problem;
  if (given.empty() || given.front() != '/') {
    problem.append("is not an absolute path");
    return refused(place, "objects directory", inputs.objectsDir, problem);
  }
  const std::size_t slash = given.rfind('/');
  const std::string name(given.substr(slash + 1));
  // "." would make the holder itself the objects directory, and ".." its parent.
  if (name.empty() || name == "." || name == "..") {
    problem.append("names no folder of its own");
    return refused(place, "objects directory", inputs.objectsDir, problem);
  }
  // "/srv/zem" has its last slash at 4, which gives the folder "/srv"; for "/zem" it is at 0,
  // where the substring would be empty instead of the root.
  const std::string folder(slash == 0 ? std::string_view("/") : given.substr(0, slash));
  auto holder = openHolder(rule, folder, problem);
  if (!holder) return refused(place, "folder", folder, problem);
  return openObjectsDirectory(*holder, place, name, inputs.uid);
}

NamespaceOpening openInHome(const LocationInputs& inputs, const TrustRule& rule) {
  Place place;
  place.rule.append("the home folder of uid ").appendNumber(inputs.uid);
  place.rule.append(" in the user database");
  // `home` may point into this buffer, so the buffer has to last until the final use of `home`.
  char buffer[4096];
  const char* home = inputs.databaseHome != nullptr
                         ? inputs.databaseHome(inputs.uid, buffer, sizeof buffer)
                         : nullptr;
  ReasonText problem;
  // A missing lookup function counts as a user without a home folder, and an empty home fails the
  // test for a leading slash.
  if (home == nullptr || home[0] != '/') {
    problem.append(home == nullptr ? "the user database gives none" : "is not an absolute path");
    return refused(place, "home folder", home == nullptr ? "" : home, problem);
  }
  auto holder = openHolder(rule, home, problem);
  if (!holder) return refused(place, "home folder", home, problem);
  return openObjectsDirectory(*holder, place, kHomeObjectsFolder, inputs.uid);
}

}  // namespace

NamespaceOpening openObjectNamespace(const LocationInputs& inputs) noexcept {
  try {
    const TrustRule rule(inputs.uid, {},
                         inputs.groups != nullptr ? *inputs.groups : systemGroupMembers());
    // Null alone leads to the home folder; an empty string would be refused as not absolute, so
    // the caller passes null for an empty variable.
    if (inputs.objectsDir != nullptr) return openExplicit(inputs, rule);
    return openInHome(inputs, rule);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary failed opening; an exception of another type would
    // end the process, as the function is noexcept.
    ReasonText reason;
    reason.append("objects directory: out of memory");
    return NamespaceOpening::failed(reason);
  }
}

}  // namespace zemcom::platform::linux_os
