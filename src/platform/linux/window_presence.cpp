// Top-level windows by title, on a system without a window system of ours. A process that
// shows a window announces its title by holding a lock on a per-title object in the user's
// objects directory; the kernel drops the lock when the process ends, so a crashed companion has
// no window. The announcer holds the object like any named object (created under the
// directory's creation lock) and, besides, a read lock of its open file description on it.
// Finding a window asks the kernel whether such a lock exists (F_OFD_GETLK), which takes no
// lock at all: a tap's look-up never waits for a process that holds the directory lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>

#include "named_file.h"
#include "platform/backend.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

// The object of a title: "window-" and the title's UTF-16 units in hex, so that any title,
// "/" and "." included, gives a plain file name of its own.
std::string objectNameOf(std::u16string_view title) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "window-";
  for (const char16_t unit : title) {
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(unit >> shift) & 0xF]);
  }
  return name;
}

// Holders keep a lock on the object; nothing is stored in it.
constexpr std::size_t kObjectSize = sizeof(std::uint64_t);

// The lock that says "announced": a read lock on the whole file, owned by the open file
// description, so it goes with the descriptor and with the process.
struct flock wholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

bool holdAnnouncement(int fd) {
  struct flock range = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// True when some process holds the announcement lock on the object of this name. Follows the
// rules of every named object: a regular file of this user, never through a link.
bool isAnnounced(const NativeNamespace& ns, const std::string& name) {
  linux_os::UniqueFd fd(::openat(ns.directoryFd, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  struct flock range = wholeFile(F_WRLCK);
  return ::fcntl(fd.get(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace

struct WindowAnnouncement::Held {
  linux_os::OpenedFile file;
  ~Held() { linux_os::closeNamedFile(file.fd, file.address, kObjectSize); }
};

void WindowAnnouncement::Withdraw::operator()(Held* held) const noexcept { delete held; }

bool backend::windowExists(std::u16string_view title) {
  const auto ns = ObjectNamespace::openDefault();
  return ns && isAnnounced(ns->native(), objectNameOf(title));
}

std::unique_ptr<WindowAnnouncement::Held, WindowAnnouncement::Withdraw> backend::announceWindow(
    std::u16string_view title) {
  const std::string name = objectNameOf(title);
  const auto ns = ObjectNamespace::openDefault();
  if (!ns) return nullptr;
  std::unique_ptr<WindowAnnouncement::Held, WindowAnnouncement::Withdraw> held(
      new (std::nothrow) WindowAnnouncement::Held{});
  if (!held) return nullptr;
  auto nothingToInitialise = [](void*) {};
  if (!linux_os::openNamedFile(ns->native(), name, kObjectSize, nothingToInitialise, held->file) ||
      !holdAnnouncement(held->file.fd)) {
    return nullptr;
  }
  return held;
}

}  // namespace zemcom::platform
