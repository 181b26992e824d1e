#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "named_file.h"
#include "platform/backend.h"
#include "unique_fd.h"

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
                                                           InitialiseFn initialise) {
  linux_os::OpenedFile file;
  if (!linux_os::openNamedFile(ns.native(), name, size, initialise, file)) return std::nullopt;
  return OpenedMapping{NativeMapping{file.fd, file.address, size}, file.isNew};
}

// Mapped without a lock of its own, so this process never keeps the object alive.
std::optional<NativeMapping> backend::openMappingReadOnly(const ObjectNamespace& ns,
                                                          std::string_view name, std::size_t size) {
  if (!ns.objectExists(name)) return std::nullopt;
  linux_os::UniqueFd fd(::openat(ns.native().directoryFd, std::string(name).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) != size) {
    return std::nullopt;
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return std::nullopt;
  return NativeMapping{fd.release(), address, size};
}

}  // namespace zemcom::platform
