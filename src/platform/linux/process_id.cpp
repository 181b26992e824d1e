// The id of this process, as the system's tools show it, and whether another one still exists;
// and memory that keeps this process's id, zeroed in a child that fork() made, so that asking for
// it again costs no system call.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

NativeProcessIdCell backend::openProcessIdCell() noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return {};
  // Linux 4.14 and later; before, every ask asks the kernel.
  if (::madvise(memory, page, MADV_WIPEONFORK) != 0) {
    ::munmap(memory, page);
    return {};
  }
  // Read now, so that a process that is about to run under a sandbox that allows no such call
  // asks no more.
  *static_cast<std::uint32_t*>(memory) = currentProcessId();
  return NativeProcessIdCell{static_cast<std::uint32_t*>(memory)};
}

std::uint32_t backend::readProcessIdCell(NativeProcessIdCell& cell) noexcept {
  if (cell.word == nullptr) return currentProcessId();
  // Threads that read it first at once store the same value.
  std::atomic_ref<std::uint32_t> word(*cell.word);
  std::uint32_t id = word.load(std::memory_order_relaxed);
  if (id == 0) {
    id = currentProcessId();
    word.store(id, std::memory_order_relaxed);
  }
  return id;
}

void backend::forgetProcessIdCell(NativeProcessIdCell& cell) noexcept {
  if (cell.word != nullptr)
    std::atomic_ref<std::uint32_t>(*cell.word).store(0, std::memory_order_relaxed);
}

void backend::closeProcessIdCell(NativeProcessIdCell& cell) noexcept {
  if (cell.word != nullptr) ::munmap(cell.word, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  cell = NativeProcessIdCell{};
}

bool processExists(std::uint32_t processId) {
  if (processId == 0) return false;
  // Signal 0 sends nothing; EPERM means a process of another user holds the id.
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace zemcom::platform
