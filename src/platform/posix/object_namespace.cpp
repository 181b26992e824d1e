// The per-user objects directory: $XDG_RUNTIME_DIR/zemcom, or /dev/shm/zemcom-<uid> when
// XDG_RUNTIME_DIR is not set. It must be a real directory (not a symlink), owned by this user
// and closed to everyone else; otherwise nothing is opened in it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "named_file.h"
#include "platform.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

constexpr mode_t kDirectoryMode = 0700;

std::string directoryPath() {
  // Read once per open, at load or by a tool; nothing in the library sets the environment.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zemcom";
  return "/dev/shm/zemcom-" + std::to_string(::geteuid());
}

}  // namespace

std::optional<ObjectNamespace> ObjectNamespace::openDefault() {
  std::string path = directoryPath();
  const bool created = ::mkdir(path.c_str(), kDirectoryMode) == 0;
  if (!created && errno != EEXIST) return std::nullopt;

  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // mkdir honours the umask; the directory must end up 0700 whatever it was.
  if (created && ::fchmod(fd.get(), kDirectoryMode) != 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0777) != kDirectoryMode) {
    return std::nullopt;
  }
  return ObjectNamespace(NativeNamespace{fd.release(), std::move(path)});
}

ObjectNamespace::ObjectNamespace(ObjectNamespace&& other) noexcept
    : native_(std::exchange(other.native_, NativeNamespace{})) {}

ObjectNamespace& ObjectNamespace::operator=(ObjectNamespace&& other) noexcept {
  if (this != &other) {
    if (native_.directoryFd >= 0) ::close(native_.directoryFd);
    native_ = std::exchange(other.native_, NativeNamespace{});
  }
  return *this;
}

ObjectNamespace::~ObjectNamespace() {
  if (native_.directoryFd >= 0) ::close(native_.directoryFd);
}

std::string ObjectNamespace::describe() const { return native_.path; }

bool ObjectNamespace::objectExists(std::string_view name) const {
  posix::CreationLock creation(native_.directoryFd);
  if (!creation.held()) return false;
  posix::UniqueFd fd(::openat(native_.directoryFd, std::string(name).c_str(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Held objects carry shared locks; a second shared lock never conflicts with them, so probe
  // with an exclusive one and give it straight back.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace zemcom::platform
