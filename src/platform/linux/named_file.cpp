#include "named_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "file_lock.h"
#include "platform/creation_lock.h"

namespace zemcom::platform::linux_os {
namespace {

constexpr mode_t kObjectMode = 0600;

// Allocates the file's blocks for its first `size` bytes (tmpfs pages included). The system's
// error, or 0.
int reserveSpace(int fd, std::size_t size) {
  int rc = 0;
  do {
    rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  return rc;
}

FileProblem problemOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return FileProblem::notRegular;
  if (st.st_uid != ::geteuid()) return FileProblem::otherOwner;
  if ((st.st_mode & 07777) != kObjectMode) return FileProblem::wrongMode;
  return FileProblem::none;
}

// The open itself. A new file gets mode 0600 whatever the umask.
UniqueFd openFile(int directoryFd, const std::string& name, FileAccess access) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (access == FileAccess::readOnly) return UniqueFd(::openat(directoryFd, name.c_str(), kFlags));
  UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDWR | kFlags | O_CREAT | O_EXCL, kObjectMode));
  if (fd.valid()) {
    if (::fchmod(fd.get(), kObjectMode) != 0) return {};
    return fd;
  }
  if (errno != EEXIST) return {};
  return UniqueFd(::openat(directoryFd, name.c_str(), O_RDWR | kFlags));
}

void appendPath(const NativeNamespace& ns, std::string_view name, ReasonText& out) {
  out.append(ns.path).append("/").append(name);
}

void appendError(int error, ReasonText& out) {
  char buffer[128];
  // The GNU strerror_r: thread-safe, and it may return a text of its own instead of `buffer`.
  out.append(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

bool NamedFile::requireSize(std::size_t size) {
  if (problem == FileProblem::none && static_cast<std::size_t>(status.st_size) != size) {
    problem = FileProblem::wrongSize;
    expectedSize = size;
    fd.reset();
  }
  return acceptable();
}

NamedFile openObjectFile(int directoryFd, std::string_view name, FileAccess access) {
  NamedFile file;
  file.fd = openFile(directoryFd, std::string(name), access);
  if (!file.fd.valid()) {
    // O_NOFOLLOW on a link fails with ELOOP; a FIFO or a folder opened for writing fails too,
    // but its status still tells what it is.
    file.error = errno;
    if (file.error == ENOENT) {
      file.problem = FileProblem::missing;
    } else if (file.error == ELOOP) {
      file.problem = FileProblem::link;
    } else if (::fstatat(directoryFd, std::string(name).c_str(), &file.status,
                         AT_SYMLINK_NOFOLLOW) == 0 &&
               problemOf(file.status) != FileProblem::none) {
      file.problem = problemOf(file.status);
    } else {
      file.problem = FileProblem::unreadable;
    }
    return file;
  }
  if (::fstat(file.fd.get(), &file.status) != 0) {
    file.error = errno;
    file.problem = FileProblem::unreadable;
  } else {
    file.problem = problemOf(file.status);
  }
  if (!file.acceptable()) file.fd.reset();
  return file;
}

void appendProblem(const NativeNamespace& ns, std::string_view name, const NamedFile& file,
                   ReasonText& out) {
  appendPath(ns, name, out);
  switch (file.problem) {
    case FileProblem::none:
      out.append(" is fit to be opened");
      break;
    case FileProblem::missing:
      out.append(" does not exist");
      break;
    case FileProblem::link:
      out.append(" is a symbolic link");
      break;
    case FileProblem::notRegular:
      out.append(" is not a regular file");
      break;
    case FileProblem::otherOwner:
      out.append(" belongs to user ").appendNumber(file.status.st_uid).append(", not to you");
      break;
    case FileProblem::wrongMode:
      out.append(" has mode ").appendMode(file.status.st_mode & 07777).append(", not 0600");
      break;
    case FileProblem::wrongSize:
      out.append(" holds ")
          .appendNumber(static_cast<std::uint64_t>(file.status.st_size))
          .append(" bytes, not the object's ")
          .appendNumber(file.expectedSize);
      break;
    case FileProblem::unreadable:
      out.append(" cannot be opened: ");
      appendError(file.error, out);
      break;
  }
}

void appendFailedStep(const NativeNamespace& ns, std::string_view name, std::string_view step,
                      int error, ReasonText& out) {
  if (error == ENOSPC) {
    out.append("no space left for ");
    appendPath(ns, name, out);
    return;
  }
  appendPath(ns, name, out);
  out.append(" ").append(step).append(": ");
  appendError(error, out);
}

void appendCreationLockBusy(const NativeNamespace& ns, ReasonText& out) {
  out.append("the objects directory ").append(ns.path).append(" is locked by another process");
}

Holding holdingOf(int fd) {
  // Held objects carry shared locks; a second shared lock never conflicts with them, so probe
  // with an exclusive one and give it straight back.
  if (flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
    flockRetrying(fd, LOCK_UN);
    return Holding::notHeld;
  }
  return errno == EWOULDBLOCK ? Holding::held : Holding::unknown;
}

bool holdNamedFile(const NativeNamespace& ns, std::string_view name, const FileContents& contents,
                   int& heldFd, bool& isNew, ReasonText& why) {
  CreationLock creation(ns);
  if (!creation.held()) {
    appendCreationLockBusy(ns, why);
    return false;
  }

  NamedFile file = openObjectFile(ns.directoryFd, name, FileAccess::create);
  if (!file.acceptable()) {
    appendProblem(ns, name, file, why);
    return false;
  }
  const int fd = file.fd.get();

  // Holders keep a shared lock, so an exclusive one succeeds only when nobody holds the
  // object: then it is new, whatever an earlier generation left in the file.
  isNew = flockRetrying(fd, LOCK_EX | LOCK_NB) == 0;
  if (!isNew && errno != EWOULDBLOCK) {
    appendFailedStep(ns, name, "cannot be locked", errno, why);
    return false;
  }
  if (!contents(fd, isNew, static_cast<std::size_t>(file.status.st_size), why)) return false;

  // Downgrading is not atomic in flock, but every other opener waits for the creation lock
  // that this process still holds.
  if (flockRetrying(fd, LOCK_SH | LOCK_NB) != 0) {
    appendFailedStep(ns, name, "cannot be locked", errno, why);
    return false;
  }
  heldFd = file.fd.release();
  return true;
}

bool openNamedFile(const NativeNamespace& ns, std::string_view name, std::size_t size,
                   InitialiseFn initialise, OpenedFile& out, ReasonText& why) {
  void* address = nullptr;
  auto mapFile = [&](int fd, bool isNew, std::size_t fileSize, ReasonText& refused) {
    if (isNew) {
      // Resized, not emptied first: a reader that maps the file without holding it (the
      // inspector) must never meet a page beyond the end of the file. Then its space is
      // reserved: a sparse file on a full file system would raise SIGBUS at the first write
      // through the mapping, where a failed reservation is an error we can report.
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        appendFailedStep(ns, name, "cannot be given its size", errno, refused);
        return false;
      }
      if (const int error = reserveSpace(fd, size); error != 0) {
        appendFailedStep(ns, name, "cannot be given its space", error, refused);
        return false;
      }
    } else if (fileSize != size) {
      NamedFile wrong;
      wrong.problem = FileProblem::wrongSize;
      wrong.status.st_size = static_cast<off_t>(fileSize);
      wrong.expectedSize = size;
      appendProblem(ns, name, wrong, refused);
      return false;
    }
    address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
      address = nullptr;
      appendFailedStep(ns, name, "cannot be mapped", errno, refused);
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
  if (!holdNamedFile(ns, name, FileContents(mapFile), fd, isNew, why)) {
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
