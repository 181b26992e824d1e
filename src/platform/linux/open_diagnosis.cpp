// Why a named object could not be opened, found out afterwards by looking at the directory and
// the file as the open does: a lock held too long, a file that is not one of ours, a full file
// system. Used for messages only, on the failure path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

std::string octal(unsigned mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits.push_back(static_cast<char>('0' + ((mode >> shift) & 7U)));
  return digits;
}

}  // namespace

std::string ObjectNamespace::explainOpenFailure(std::string_view name) const {
  const std::string file = native().path + "/" + std::string(name);
  if (::flock(native().directoryFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return "the objects directory " + native().path + " is locked by another process";
    }
  } else {
    ::flock(native().directoryFd, LOCK_UN);
  }
  linux_os::UniqueFd fd(::openat(native().directoryFd, std::string(name).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ELOOP) return file + " is a symbolic link";
    if (errno != ENOENT)
      return file + " cannot be opened: " + std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
  } else {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return file + " is not a regular file";
      if (st.st_uid != ::geteuid()) {
        return file + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
      }
      if ((st.st_mode & 07777) != 0600) {
        return file + " has mode " + octal(st.st_mode & 07777) + ", not 0600";
      }
    }
  }
  struct statvfs space {};
  if (::fstatvfs(native().directoryFd, &space) == 0 && space.f_bavail == 0) {
    return "no space left for " + file;
  }
  return file + " cannot be opened";
}

}  // namespace zemcom::platform
