#include "objects_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace zemcom::platform::linux_os {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr const char* kObjectsFolder = "zemcom";
constexpr const char* kHomeObjectsFolder = ".zemcom";

// Why a folder that the rule looks at was not accepted.
enum class Problem {
  none,
  missing,
  symlink,
  notFolder,
  otherOwner,
  modeNot0700,
  othersMayWrite,
  cannotOpen,
  cannotCreate,
};

struct Checked {
  UniqueFd fd;
  Problem problem = Problem::none;
  int error = 0;
  uid_t owner = 0;
  mode_t mode = 0;
};

// Why `name` in `parentFd` did not open as a folder. With O_DIRECTORY | O_NOFOLLOW the kernel
// answers ENOTDIR for a symlink as for a file, so the entry itself tells which it is.
Problem problemOfOpenError(int parentFd, const char* name, int error) {
  switch (error) {
    case ENOENT:
      return Problem::missing;
    case ELOOP:
    case ENOTDIR: {
      struct stat st {};
      if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Problem::symlink;
      }
      return Problem::notFolder;
    }
    default:
      return Problem::cannotOpen;
  }
}

// Opens a folder, `name` inside `parentFd` (AT_FDCWD for an absolute path), and notes what
// the checks need. O_PATH, so that a folder this user may search but not list still opens.
Checked openFolder(int parentFd, const char* name, bool followLink) {
  Checked checked;
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  checked.fd.reset(::openat(parentFd, name, flags));
  if (!checked.fd.valid()) {
    checked.error = errno;
    checked.problem = problemOfOpenError(parentFd, name, checked.error);
    return checked;
  }
  struct stat st {};
  if (::fstat(checked.fd.get(), &st) != 0) {
    checked.error = errno;
    checked.problem = Problem::cannotOpen;
    return checked;
  }
  checked.owner = st.st_uid;
  checked.mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) checked.problem = Problem::notFolder;
  return checked;
}

// A folder that holds the objects directory: the user's own, and nobody else may write it.
void requireOwnClosedFolder(Checked& checked, uid_t uid) {
  if (checked.problem != Problem::none) return;
  if (checked.owner != uid) {
    checked.problem = Problem::otherOwner;
  } else if ((checked.mode & 022) != 0) {
    checked.problem = Problem::othersMayWrite;
  }
}

void appendProblem(const Checked& checked, uid_t uid, ReasonText& out) {
  char buffer[128];
  switch (checked.problem) {
    case Problem::none:
      break;
    case Problem::missing:
      out.append("does not exist");
      break;
    case Problem::symlink:
      out.append("is a symlink");
      break;
    case Problem::notFolder:
      out.append("is not a folder");
      break;
    case Problem::otherOwner:
      out.append("is owned by uid ").appendNumber(checked.owner);
      out.append(", not by this user (uid ").appendNumber(uid).append(")");
      break;
    case Problem::modeNot0700:
      out.append("has mode ").appendMode(checked.mode).append(", open to others (must be 0700)");
      break;
    case Problem::othersMayWrite:
      out.append("is writable by group or others (mode ").appendMode(checked.mode).append(")");
      break;
    case Problem::cannotOpen:
      out.append("cannot be opened: ").append(::strerror_r(checked.error, buffer, sizeof buffer));
      break;
    case Problem::cannotCreate:
      out.append("cannot be created: ").append(::strerror_r(checked.error, buffer, sizeof buffer));
      break;
  }
}

// Where the rule is, for messages.
struct Place {
  const char* rule;    // "$XDG_RUNTIME_DIR", "/run/user/<uid>", "the home folder, from $HOME", ...
  const char* parent;  // the folder that holds the objects directory, as a path
  ReasonText notes;    // why earlier steps of the rule were passed over, "; "-separated

  ReasonText& note() {
    if (!notes.empty()) notes.append("; ");
    return notes;
  }
};

NamespaceOpening failure(const Place& place, std::string_view subject, std::string_view path,
                         std::string_view name, const Checked& checked, uid_t uid) {
  ReasonText reason;
  reason.append(subject).append(" ").append(path);
  if (!name.empty()) reason.append("/").append(name);
  reason.append(" (location rule: ").append(place.rule).append("): ");
  appendProblem(checked, uid, reason);
  if (!place.notes.empty()) reason.append("; ").append(place.notes.view());
  return NamespaceOpening::failed(reason);
}

// Creates (mode 0700 whatever the umask) and opens the objects directory `name` inside the
// accepted folder `parentFd`.
NamespaceOpening openObjectsDirectory(int parentFd, const Place& place, const char* name,
                                      uid_t uid) {
  Checked checked;
  const bool created = ::mkdirat(parentFd, name, kDirectoryMode) == 0;
  if (!created && errno != EEXIST) {
    checked.error = errno;
    checked.problem = Problem::cannotCreate;
    return failure(place, "objects directory", place.parent, name, checked, uid);
  }
  // Read access: the directory's descriptor carries the lock that serialises creation.
  checked.fd.reset(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!checked.fd.valid()) {
    checked.error = errno;
    checked.problem = problemOfOpenError(parentFd, name, checked.error);
    return failure(place, "objects directory", place.parent, name, checked, uid);
  }
  struct stat st {};
  if ((created && ::fchmod(checked.fd.get(), kDirectoryMode) != 0) ||
      ::fstat(checked.fd.get(), &st) != 0) {
    checked.error = errno;
    checked.problem = Problem::cannotOpen;
    return failure(place, "objects directory", place.parent, name, checked, uid);
  }
  checked.owner = st.st_uid;
  checked.mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) {
    checked.problem = Problem::notFolder;
  } else if (st.st_uid != uid) {
    checked.problem = Problem::otherOwner;
  } else if ((st.st_mode & 0777) != kDirectoryMode) {
    checked.problem = Problem::modeNot0700;
  }
  if (checked.problem != Problem::none) {
    return failure(place, "objects directory", place.parent, name, checked, uid);
  }
  try {
    std::string path(place.parent);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    path.append("/").append(name);
    return NamespaceOpening::opened(ObjectNamespace(NativeNamespace{checked.fd.release(), path}));
  } catch (const std::bad_alloc&) {
    ReasonText reason;
    reason.append("objects directory: out of memory");
    return NamespaceOpening::failed(reason);
  }
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

NamespaceOpening openUnderRuntimeDir(const LocationInputs& inputs) {
  Place place{"$XDG_RUNTIME_DIR", inputs.runtimeDir, {}};
  // The user's own setting: followed wherever it leads.
  Checked runtime = openFolder(AT_FDCWD, inputs.runtimeDir, true);
  if (runtime.problem != Problem::none) {
    return failure(place, "runtime folder", inputs.runtimeDir, {}, runtime, inputs.uid);
  }
  return openObjectsDirectory(runtime.fd.get(), place, kObjectsFolder, inputs.uid);
}

// The home folder that the rule takes; when none qualifies, the reasons are in the notes.
Checked openHome(const LocationInputs& inputs, char* databaseBuffer, std::size_t size,
                 Place& place) {
  if (isAbsolute(inputs.home)) {
    // A home reached through a link (a moved /home) is common; what counts is the folder it
    // leads to, which must be the user's and closed to writers.
    Checked home = openFolder(AT_FDCWD, inputs.home, true);
    requireOwnClosedFolder(home, inputs.uid);
    if (home.problem == Problem::none) {
      place.rule = "the home folder, from $HOME";
      place.parent = inputs.home;
      return home;
    }
    place.note().append("$HOME ").append(inputs.home).append(" not used: ");
    appendProblem(home, inputs.uid, place.notes);
  } else {
    place.note().append(inputs.home == nullptr ? "$HOME is not set" : "$HOME is not absolute");
  }
  const char* database = inputs.databaseHome != nullptr
                             ? inputs.databaseHome(inputs.uid, databaseBuffer, size)
                             : nullptr;
  if (!isAbsolute(database)) {
    place.note().append("the user database gives no home folder");
    return Checked{UniqueFd(), Problem::missing, 0, 0, 0};
  }
  Checked home = openFolder(AT_FDCWD, database, true);
  requireOwnClosedFolder(home, inputs.uid);
  if (home.problem == Problem::none) {
    place.rule = "the home folder, from the user database";
    place.parent = database;
    return home;
  }
  place.note().append("home folder ").append(database).append(" (user database) not used: ");
  appendProblem(home, inputs.uid, place.notes);
  return home;
}

// /run/user/<uid>, when it is the user's own folder of mode 0700.
Checked openRunUserFolder(const LocationInputs& inputs, const char* uidName) {
  Checked base = openFolder(AT_FDCWD, inputs.runUserBase, true);
  if (base.problem != Problem::none) return base;
  Checked own = openFolder(base.fd.get(), uidName, false);
  if (own.problem != Problem::none) return own;
  if (own.owner != inputs.uid) {
    own.problem = Problem::otherOwner;
  } else if ((own.mode & 0777) != kDirectoryMode) {
    own.problem = Problem::modeNot0700;
  }
  return own;
}

}  // namespace

NamespaceOpening openObjectNamespace(const LocationInputs& inputs) noexcept {
  if (isAbsolute(inputs.runtimeDir)) return openUnderRuntimeDir(inputs);

  char uidName[24] = {};
  std::to_chars(uidName, uidName + sizeof uidName - 1, inputs.uid);
  char runUserPath[512] = {};
  std::snprintf(runUserPath, sizeof runUserPath, "%s/%s", inputs.runUserBase, uidName);

  Place place{"/run/user/<uid>", runUserPath, {}};
  Checked own = openRunUserFolder(inputs, uidName);
  if (own.problem == Problem::none) {
    return openObjectsDirectory(own.fd.get(), place, kObjectsFolder, inputs.uid);
  }
  place.note().append("XDG_RUNTIME_DIR is not set and ").append(runUserPath).append(" ");
  appendProblem(own, inputs.uid, place.notes);

  char databaseBuffer[4096];
  Checked home = openHome(inputs, databaseBuffer, sizeof databaseBuffer, place);
  if (home.problem != Problem::none) {
    ReasonText reason;
    reason.append("no usable objects directory (location rule: the home folder): ");
    reason.append(place.notes.view());
    return NamespaceOpening::failed(reason);
  }
  return openObjectsDirectory(home.fd.get(), place, kHomeObjectsFolder, inputs.uid);
}

}  // namespace zemcom::platform::linux_os
