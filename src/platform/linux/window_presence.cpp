// Top-level windows by title, on a system without a window system of ours. A process that
// shows a window announces its title in a per-title object in the user's objects directory:
// it holds the object like any named object (created under the directory's creation lock), a
// read lock of its open file description on it, and an announcer slot in it that names the
// process by its id and start time (platform/processes.h).
//
// Finding a window first asks the kernel whether such a lock exists (F_OFD_GETLK), which takes
// no lock at all: a tap's look-up never waits for a process that holds the directory lock, and
// a title that nobody announces costs no more than that. A lock alone is not enough: a child
// that fork() makes of the announcer shares its open file descriptions, and with them the lock,
// for as long as it lives. So a title counts as announced only while a process named in one of
// the slots still runs: the announcement goes with the process that made it, a kill included,
// whatever its children do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "named_file.h"
#include "platform/backend.h"
#include "platform/processes.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

constexpr std::string_view kPrefix = "window-";

// The object of a title: "window-" and the title's UTF-16 units in hex, so that any title,
// "/" and "." included, gives a plain file name of its own.
std::string objectNameOf(std::u16string_view title) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  for (const char16_t unit : title) {
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(unit >> shift) & 0xF]);
  }
  return name;
}

// The title an object name stands for; empty when it is no announcement's name.
std::u16string titleOf(std::string_view name) {
  if (!name.starts_with(kPrefix) || (name.size() - kPrefix.size()) % 4 != 0) return {};
  std::u16string title;
  for (std::size_t at = kPrefix.size(); at < name.size(); at += 4) {
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = name[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return {};
      unit = unit << 4U | static_cast<unsigned>(digit);
    }
    title.push_back(static_cast<char16_t>(unit));
  }
  return title;
}

// The processes that announce a title: as many at once as any sane program shows windows.
constexpr std::size_t kAnnouncers = 16;

struct Announcer {
  // (generation << 32) | process id; id 0: free.
  std::atomic<std::uint64_t> claim;
  // When that process began; 0 while its claim is being written.
  std::atomic<std::uint64_t> start;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct PresenceObject {
  std::array<Announcer, kAnnouncers> announcers;
};
constexpr std::size_t kObjectSize = sizeof(PresenceObject);

std::uint32_t processOf(std::uint64_t claim) { return static_cast<std::uint32_t>(claim); }
std::uint64_t claimedBy(std::uint64_t previous, std::uint32_t processId) {
  return ((previous >> 32U) + 1) << 32U | processId;
}

// The process of a slot while it runs; 0 otherwise. A claim still being written counts for a
// process that runs.
std::uint32_t runningAnnouncer(const Announcer& announcer) {
  const std::uint32_t processId = processOf(announcer.claim.load(std::memory_order_acquire));
  if (processId == 0) return 0;
  const std::uint64_t start = announcer.start.load(std::memory_order_acquire);
  const auto running = processStartTime(processId);
  return running && (start == 0 || *running == start) ? processId : 0;
}

// The lock that says "held by an announcer": a read lock on the whole file, owned by the open
// file description.
struct flock wholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

bool holdPresence(int fd) {
  struct flock range = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// The processes that announce the object of this name now. Follows the rule of every named
// object's file (named_file.h).
std::vector<std::uint32_t> announcersOf(int directoryFd, const std::string& name) {
  std::vector<std::uint32_t> found;
  linux_os::NamedFile file =
      linux_os::openObjectFile(directoryFd, name, linux_os::FileAccess::readOnly);
  if (!file.requireSize(kObjectSize)) return found;
  const linux_os::UniqueFd& fd = file.fd;
  struct flock range = wholeFile(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) return found;
  void* address = ::mmap(nullptr, kObjectSize, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return found;
  const auto* object = static_cast<const PresenceObject*>(address);
  for (const Announcer& announcer : object->announcers) {
    if (const std::uint32_t processId = runningAnnouncer(announcer)) found.push_back(processId);
  }
  ::munmap(address, kObjectSize);
  return found;
}

}  // namespace

struct WindowPresence::Held {
  linux_os::OpenedFile file;
  Announcer* slot = nullptr;
  ~Held() {
    if (slot != nullptr) {
      slot->start.store(0, std::memory_order_release);
      const std::uint64_t claim = slot->claim.load(std::memory_order_relaxed);
      slot->claim.store(claimedBy(claim, 0), std::memory_order_release);
    }
    linux_os::closeNamedFile(file.fd, file.address, kObjectSize);
  }
};

void WindowPresence::Withdraw::operator()(Held* held) const noexcept { delete held; }

bool backend::windowExists(std::u16string_view title) {
  const auto ns = ObjectNamespace::openDefault();
  try {
    return ns && !announcersOf(ns->native().directoryFd, objectNameOf(title)).empty();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::unique_ptr<WindowPresence::Held, WindowPresence::Withdraw> backend::announceWindow(
    std::u16string_view title) {
  const std::string name = objectNameOf(title);
  const auto ns = ObjectNamespace::openDefault();
  if (!ns) return nullptr;
  std::unique_ptr<WindowPresence::Held, WindowPresence::Withdraw> held(new (std::nothrow)
                                                                           WindowPresence::Held{});
  if (!held) return nullptr;
  auto nothingToInitialise = [](void*) {};
  ReasonText ignored;  // an announcement that cannot be made is only not made
  if (!linux_os::openNamedFile(ns->native(), name, kObjectSize, nothingToInitialise, held->file,
                               ignored) ||
      !holdPresence(held->file.fd)) {
    return nullptr;
  }
  const std::uint32_t self = currentProcessId();
  const auto start = processStartTime(self);
  if (!start) return nullptr;
  auto* object = static_cast<PresenceObject*>(held->file.address);
  for (Announcer& announcer : object->announcers) {
    std::uint64_t claim = announcer.claim.load(std::memory_order_acquire);
    if (runningAnnouncer(announcer) != 0) continue;
    if (!announcer.claim.compare_exchange_strong(claim, claimedBy(claim, self),
                                                 std::memory_order_acq_rel)) {
      continue;
    }
    announcer.start.store(*start, std::memory_order_release);
    held->slot = &announcer;
    return held;
  }
  return nullptr;
}

std::vector<AnnouncedWindow> announcedWindows() {
  std::vector<AnnouncedWindow> windows;
  const auto ns = ObjectNamespace::openDefault();
  if (!ns) return windows;
  const int listed = ::openat(ns->native().directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (stream == nullptr) {
    if (listed >= 0) ::close(listed);
    return windows;
  }
  // One stream of this call's own: readdir is safe on distinct streams.
  while (const dirent* entry = ::readdir(stream)) {  // NOLINT(concurrency-mt-unsafe)
    std::u16string title = titleOf(entry->d_name);
    if (title.empty()) continue;
    auto processIds = announcersOf(ns->native().directoryFd, entry->d_name);
    if (!processIds.empty())
      windows.push_back(AnnouncedWindow{std::move(title), std::move(processIds)});
  }
  ::closedir(stream);
  return windows;
}

}  // namespace zemcom::platform
