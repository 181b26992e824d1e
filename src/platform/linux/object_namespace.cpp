// The per-user objects directory. Where it lies is the location rule's matter
// (objects_location.h); here it is opened for this process, and objects in it are probed.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "objects_location.h"
#include "platform/backend.h"
#include "platform/creation_lock.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

const char* databaseHome(uid_t uid, char* buffer, std::size_t size) {
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer, size, &found) != 0 || found == nullptr) return nullptr;
  return found->pw_dir;  // lies in `buffer`
}

}  // namespace

NamespaceOpening ObjectNamespace::openDefault() noexcept {
  linux_os::LocationInputs inputs;
  // Read once per open, at load or by a tool; nothing in the library sets the environment. A
  // set-user-id process does not take its caller's word for where its objects are.
  const char* objectsDir = ::secure_getenv(linux_os::kObjectsDirVariable);  // NOLINT
  inputs.objectsDir = objectsDir != nullptr && objectsDir[0] != '\0' ? objectsDir : nullptr;
  inputs.uid = ::geteuid();
  inputs.databaseHome = databaseHome;
  return linux_os::openObjectNamespace(inputs);
}

void backend::closeNamespace(NativeNamespace& ns) noexcept {
  if (ns.directoryFd >= 0) ::close(ns.directoryFd);
  ns = NativeNamespace{};
}

std::string ObjectNamespace::describe() const { return native().path; }

ObjectNamespace::ObjectState ObjectNamespace::objectState(std::string_view name) const {
  CreationLock creation(native());
  if (!creation.held()) return ObjectState::unusable;
  linux_os::UniqueFd fd(::openat(native().directoryFd, std::string(name).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT ? ObjectState::absent : ObjectState::unusable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ObjectState::unusable;
  // Held objects carry shared locks; a second shared lock never conflicts with them, so probe
  // with an exclusive one and give it straight back.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return st.st_uid == ::geteuid() ? ObjectState::leftOver : ObjectState::unusable;
  }
  return errno == EWOULDBLOCK ? ObjectState::held : ObjectState::unusable;
}

}  // namespace zemcom::platform
