#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "named_file.h"
#include "platform/backend.h"
#include "platform/creation_lock.h"

namespace zemcom::platform {

void backend::closeMapping(NativeMapping& native) noexcept {
  linux_os::closeNamedFile(native.fd, native.address, native.size);
  native = NativeMapping{};
}

// Lets go of the shared memory but leaves readable, writable private memory at its address. A
// host that returns from main() while its command thread still waits in the library unloads
// the library under that thread; should the thread wake before the process is gone, it finds
// zeros there instead of a fault. The shared object itself is released all the same.
void backend::retireMapping(NativeMapping& native) noexcept {
  if (native.address != nullptr) {
    void* replaced = ::mmap(native.address, native.size, PROT_READ | PROT_WRITE,
                            MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (replaced == MAP_FAILED) ::munmap(native.address, native.size);
  }
  linux_os::closeNamedFile(native.fd, nullptr, native.size);
  native = NativeMapping{};
}

std::optional<backend::OpenedMapping> backend::openMapping(const ObjectNamespace& ns,
                                                           std::string_view name, std::size_t size,
                                                           InitialiseFn initialise,
                                                           ReasonText& why) {
  linux_os::OpenedFile file;
  if (!linux_os::openNamedFile(ns.native(), name, size, initialise, file, why)) {
    return std::nullopt;
  }
  return OpenedMapping{NativeMapping{file.fd, file.address, size}, file.isNew};
}

// Mapped without a lock of its own, so this process never keeps the object alive. Looked at
// and mapped under the creation lock, so that a mapping being created right now is seen only
// once its start values are in.
std::optional<NativeMapping> backend::openMappingReadOnly(const ObjectNamespace& ns,
                                                          std::string_view name, std::size_t size,
                                                          ReasonText& why) {
  const NativeNamespace& native = ns.native();
  CreationLock creation(native);
  if (!creation.held()) {
    linux_os::appendCreationLockBusy(native, why);
    return std::nullopt;
  }
  linux_os::NamedFile file =
      linux_os::openObjectFile(native.directoryFd, name, linux_os::FileAccess::readOnly);
  if (file.problem == linux_os::FileProblem::missing) {
    why.append("no process holds ").append(name).append(" (no file in ").append(native.path);
    why.append(")");
    return std::nullopt;
  }
  if (!file.requireSize(size)) {
    linux_os::appendProblem(native, name, file, why);
    return std::nullopt;
  }
  if (linux_os::holdingOf(file.fd.get()) != linux_os::Holding::held) {
    why.append("no process holds ").append(name).append(" (its file in ").append(native.path);
    why.append(" is left over)");
    return std::nullopt;
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd.get(), 0);
  if (address == MAP_FAILED) {
    linux_os::appendFailedStep(native, name, "cannot be mapped", errno, why);
    return std::nullopt;
  }
  return NativeMapping{file.fd.release(), address, size};
}

}  // namespace zemcom::platform
