// The per-user objects directory. Where it lies is the location rule's matter
// (objects_location.h); here it is opened for this process, and objects in it are probed.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "named_file.h"
#include "objects_location.h"
#include "platform/backend.h"
#include "platform/creation_lock.h"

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

// By the rule of every object's file (named_file.h): one that no open would accept is unusable,
// held or not.
ObjectNamespace::ObjectState ObjectNamespace::objectState(std::string_view name) const {
  CreationLock creation(native());
  if (!creation.held()) return ObjectState::unusable;
  const linux_os::NamedFile file =
      linux_os::openObjectFile(native().directoryFd, name, linux_os::FileAccess::readOnly);
  if (file.problem == linux_os::FileProblem::missing) return ObjectState::absent;
  if (!file.acceptable()) return ObjectState::unusable;
  switch (linux_os::holdingOf(file.fd.get())) {
    case linux_os::Holding::held:
      return ObjectState::held;
    case linux_os::Holding::notHeld:
      return ObjectState::leftOver;
    case linux_os::Holding::unknown:
      break;
  }
  return ObjectState::unusable;
}

}  // namespace zemcom::platform
