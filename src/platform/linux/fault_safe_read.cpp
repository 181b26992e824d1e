// Reading a caller's record without risking a fault, where it is not on the caller's own stack
// (see ../fault_safe_read.cpp): the kernel copies the record for us and reports EFAULT instead
// of raising SIGSEGV when a page cannot be read.
//
// The copy goes through a small memory file that this process also maps: one pwrite() of the
// record into a slot of the file, then a plain copy out of the mapping. That is one system
// call, cheaper than process_vm_readv() on the own process (which pins the pages of both
// sides; see bench/README.md), and made of calls that sandboxes allow. Where memfd_create() or
// pwrite() is refused anyway (a seccomp filter answering EPERM or ENOSYS), the refusal is
// noted once and a pipe serves instead: write() of the record, then read() of it back, two
// system calls. Either channel belongs to the process that made it; a child made by fork()
// makes its own on first use, so parent and child never share a slot or a pipe.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {
namespace {

// The process's id, asked once: glibc no longer caches getpid(), and this read sits on every
// host frame. A child made by fork() learns its own id before it runs any code of its own.
std::atomic<pid_t> cachedPid{0};

pid_t ownPid() {
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(nullptr, nullptr,
                   [] { cachedPid.store(::getpid(), std::memory_order_relaxed); });
  });
  pid = ::getpid();
  cachedPid.store(pid, std::memory_order_relaxed);
  return pid;
}

bool isRefusal(int error) { return error == EPERM || error == ENOSYS || error == EACCES; }

// Slots of the memory file: one per concurrent reader, claimed by a bit each.
constexpr std::size_t kSlotSize = 512;
constexpr std::size_t kSlots = 32;
constexpr std::size_t kFileSize = kSlotSize * kSlots;

class CopyChannel {
 public:
  explicit CopyChannel(pid_t owner) : owner_(owner) {}
  CopyChannel(const CopyChannel&) = delete;
  CopyChannel& operator=(const CopyChannel&) = delete;
  // Only ever run on a channel of this process (see channel()).
  ~CopyChannel() {
    if (area_ != nullptr) ::munmap(const_cast<unsigned char*>(area_), kFileSize);
    for (const int fd : {memoryFile_, pipeRead_, pipeWrite_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  [[nodiscard]] pid_t owner() const { return owner_; }

  // Sets up the memory file, or, where it is refused or cannot be had, the pipe. False when
  // neither can be had.
  bool open() {
    if (openMemoryFile()) return true;
    return openPipe();
  }

  enum class Copy { done, unreadable, refused };

  Copy copy(void* destination, const void* source, std::size_t size) {
    if (usesMemoryFile_.load(std::memory_order_acquire)) {
      const Copy result = copyThroughMemoryFile(destination, source, size);
      if (result != Copy::refused) return result;
      // pwrite() refused after all: from now on the pipe, for every thread.
      std::lock_guard lock(pipeMutex_);
      if (pipeWrite_ < 0 && !openPipeLocked()) return Copy::refused;
      usesMemoryFile_.store(false, std::memory_order_release);
    }
    return copyThroughPipe(destination, source, size);
  }

 private:
  bool openMemoryFile() {
    // A write past the file-size limit would raise SIGXFSZ; with a limit that low, the pipe.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kFileSize)) {
      return false;
    }
    const int fd = ::memfd_create("zemcom-fault-safe-read", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // The pages are allocated now, so that no later write can fail for want of memory, and
    // the size is sealed.
    void* area = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(kFileSize)) == 0 &&
        ::posix_fallocate(fd, 0, static_cast<off_t>(kFileSize)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
      area = ::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
    }
    if (area == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    memoryFile_ = fd;
    area_ = static_cast<const unsigned char*>(area);
    usesMemoryFile_.store(true, std::memory_order_release);
    return true;
  }

  bool openPipe() {
    std::lock_guard lock(pipeMutex_);
    return openPipeLocked();
  }

  bool openPipeLocked() {
    int fds[2];
    // Non-blocking: whatever happens, no copy can ever wait.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipeRead_ = fds[0];
    pipeWrite_ = fds[1];
    return true;
  }

  // Claims a free slot; nothing when every slot is in use.
  std::optional<std::size_t> claimSlot() {
    std::uint32_t busy = busy_.load(std::memory_order_relaxed);
    for (;;) {
      if (busy == ~std::uint32_t{0}) return std::nullopt;
      const std::size_t slot = static_cast<std::size_t>(__builtin_ctz(~busy));
      const std::uint32_t bit = std::uint32_t{1} << slot;
      if (busy_.compare_exchange_weak(busy, busy | bit, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return slot;
      }
    }
  }

  Copy copyThroughMemoryFile(void* destination, const void* source, std::size_t size) {
    if (size > kSlotSize) return copyThroughPipe(destination, source, size);
    const auto slot = claimSlot();
    if (!slot) return copyThroughPipe(destination, source, size);
    const auto offset = static_cast<off_t>(*slot * kSlotSize);
    ssize_t written = 0;
    do {
      written = ::pwrite(memoryFile_, source, size, offset);
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    Copy result = Copy::unreadable;
    if (written == static_cast<ssize_t>(size)) {
      std::memcpy(destination, area_ + offset, size);
      result = Copy::done;
    } else if (written < 0 && isRefusal(error)) {
      result = Copy::refused;
    }
    busy_.fetch_and(~(std::uint32_t{1} << *slot), std::memory_order_release);
    return result;
  }

  // A short write means a page after the first could not be read; what did go in is read
  // back and dropped, so the pipe is empty again for the next copy.
  Copy copyThroughPipe(void* destination, const void* source, std::size_t size) {
    std::lock_guard lock(pipeMutex_);
    if (pipeWrite_ < 0 && !openPipeLocked()) return Copy::refused;
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    constexpr std::size_t kChunk = 4096;  // a write of up to PIPE_BUF bytes is never split
    for (std::size_t done = 0; done < size;) {
      const std::size_t chunk = size - done < kChunk ? size - done : kChunk;
      ssize_t written = 0;
      do {
        written = ::write(pipeWrite_, from + done, chunk);
      } while (written < 0 && errno == EINTR);
      if (written <= 0) return written < 0 && isRefusal(errno) ? Copy::refused : Copy::unreadable;
      unsigned char drained[kChunk];
      unsigned char* into = written == static_cast<ssize_t>(chunk) ? to + done : drained;
      if (!readAll(into, static_cast<std::size_t>(written))) return Copy::unreadable;
      if (into == drained) return Copy::unreadable;
      done += chunk;
    }
    return Copy::done;
  }

  bool readAll(unsigned char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(pipeRead_, into + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  const pid_t owner_;
  std::atomic<bool> usesMemoryFile_{false};
  int memoryFile_ = -1;
  const unsigned char* area_ = nullptr;
  std::atomic<std::uint32_t> busy_{0};
  std::mutex pipeMutex_;
  int pipeRead_ = -1;
  int pipeWrite_ = -1;
};

// The channel of this process. Replaced only in a child made by fork(), where no other thread
// can be using the parent's (fork copies the calling thread alone). No lock guards the
// replacement: one held by another thread of the parent at the fork would never be released
// in the child. The parent's channel is left alone there, not closed: the child may have
// closed its copies of those descriptors or of that mapping by now and reused the numbers or
// the addresses for something of its own. (Its descriptors are close-on-exec.)
std::atomic<CopyChannel*> current{nullptr};

CopyChannel* channel() {
  const pid_t self = ownPid();
  CopyChannel* found = current.load(std::memory_order_acquire);
  while (found == nullptr || found->owner() != self) {
    auto* made = new (std::nothrow) CopyChannel(self);
    if (made == nullptr) return nullptr;
    if (!made->open()) {
      delete made;
      return nullptr;
    }
    if (current.compare_exchange_strong(found, made, std::memory_order_acq_rel)) {
      return made;
    }
    delete made;  // another thread of this process made one first: `found` is that one now
  }
  return found;
}

}  // namespace

namespace backend {

bool copyByKernel(void* destination, const void* source, std::size_t size) {
  CopyChannel* copier = channel();
  return copier != nullptr && copier->copy(destination, source, size) == CopyChannel::Copy::done;
}

}  // namespace backend

}  // namespace zemcom::platform
