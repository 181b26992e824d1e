/*
 * Maps a named object into memory and keeps its descriptor with the mapping until both go to
 * closeNamedFile. open() goes through openNamedFile and passes on whether the object is new;
 * openExistingReadOnly() runs no initialiser and accepts only an object that someone holds.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "named_file.h"
#include "platform.h"
#include "unique_fd.h"

namespace zemcom::platform {

std::optional<SharedMapping> SharedMapping::open(const ObjectNamespace& ns, std::string_view name,
                                                 std::size_t size, InitialiseFn initialise) {
  posix::OpenedFile file;
  if (!posix::openNamedFile(ns.native(), name, size, initialise, file)) return std::nullopt;
  return SharedMapping(NativeMapping{file.fd, file.address, size}, file.isNew);
}

std::optional<SharedMapping> SharedMapping::openExistingReadOnly(const ObjectNamespace& ns,
                                                                 std::string_view name,
                                                                 std::size_t size) {
  // A file left behind without a holder counts as absent. The descriptor opened below takes no
  // lock, so a reader does not itself make objectExists() true.
  if (!ns.objectExists(name)) return std::nullopt;
  posix::UniqueFd fd(::openat(ns.native().directoryFd, std::string(name).c_str(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // The size must match exactly: if a 4096-byte file were mapped as 8192 bytes, touching the
  // second page would raise SIGBUS.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) != size) {
    return std::nullopt;
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return std::nullopt;
  return SharedMapping(NativeMapping{fd.release(), address, size}, false);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : native_(std::exchange(other.native_, NativeMapping{})), isNew_(other.isNew_) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  // Without this test, self-assignment would close the mapping and then keep its stale address.
  if (this != &other) {
    posix::closeNamedFile(native_.fd, native_.address, native_.size);
    native_ = std::exchange(other.native_, NativeMapping{});
    isNew_ = other.isNew_;
  }
  return *this;
}

SharedMapping::~SharedMapping() {
  posix::closeNamedFile(native_.fd, native_.address, native_.size);
}

}  // namespace zemcom::platform
