#include "named_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "file_lock.h"
#include "platform/creation_lock.h"
#include "unique_fd.h"

namespace zemcom::platform::linux_os {
namespace {

constexpr mode_t kObjectMode = 0600;

// Allocates the file's blocks for its first `size` bytes (tmpfs pages included).
bool reserveSpace(int fd, std::size_t size) {
  int rc = 0;
  do {
    rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  return rc == 0;
}

bool isAcceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == kObjectMode;
}

// Opens the file, creating it with mode 0600 whatever the umask. Never follows a symlink and
// never blocks on a planted FIFO.
UniqueFd openObjectFile(int directoryFd, const std::string& name) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(directoryFd, name.c_str(), kFlags | O_CREAT | O_EXCL, kObjectMode));
  if (fd.valid()) {
    if (::fchmod(fd.get(), kObjectMode) != 0) return {};
    return fd;
  }
  if (errno != EEXIST) return {};
  return UniqueFd(::openat(directoryFd, name.c_str(), kFlags));
}

}  // namespace

bool holdNamedFile(const NativeNamespace& ns, std::string_view name, const FileContents& contents,
                   int& heldFd, bool& isNew) {
  CreationLock creation(ns);
  if (!creation.held()) return false;

  UniqueFd fd = openObjectFile(ns.directoryFd, std::string(name));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !isAcceptable(st)) return false;

  // Holders keep a shared lock, so an exclusive one succeeds only when nobody holds the
  // object: then it is new, whatever an earlier generation left in the file.
  isNew = flockRetrying(fd.get(), LOCK_EX | LOCK_NB) == 0;
  if (!isNew && errno != EWOULDBLOCK) return false;
  if (!contents(fd.get(), isNew, static_cast<std::size_t>(st.st_size))) return false;

  // Downgrading is not atomic in flock, but every other opener waits for the creation lock
  // that this process still holds.
  if (flockRetrying(fd.get(), LOCK_SH | LOCK_NB) != 0) return false;
  heldFd = fd.release();
  return true;
}

bool openNamedFile(const NativeNamespace& ns, std::string_view name, std::size_t size,
                   InitialiseFn initialise, OpenedFile& out) {
  void* address = nullptr;
  auto mapFile = [&](int fd, bool isNew, std::size_t fileSize) {
    if (isNew) {
      // Resized, not emptied first: a reader that maps the file without holding it (the
      // inspector) must never meet a page beyond the end of the file. Then its space is
      // reserved: a sparse file on a full file system would raise SIGBUS at the first write
      // through the mapping, where a failed reservation is an error we can report.
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || !reserveSpace(fd, size)) return false;
    } else if (fileSize != size) {
      return false;
    }
    address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
      address = nullptr;
      return false;
    }
    if (isNew) {
      std::memset(address, 0, size);
      initialise(address);
    }
    return true;
  };
  int fd = -1;
  bool isNew = false;
  if (!holdNamedFile(ns, name, FileContents(mapFile), fd, isNew)) {
    if (address != nullptr) ::munmap(address, size);
    return false;
  }
  out = OpenedFile{fd, address, isNew};
  return true;
}

void closeNamedFile(int fd, void* address, std::size_t size) {
  if (address != nullptr) ::munmap(address, size);
  if (fd >= 0) ::close(fd);
}

}  // namespace zemcom::platform::linux_os
