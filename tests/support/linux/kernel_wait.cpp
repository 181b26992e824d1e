#include "support/kernel_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zemcom::test {
namespace {

// The number in the first field of /proc/<task>/syscall, and the state letter of
// /proc/<task>/stat; -1 and '?' when they cannot be read.
long syscallNumberOf(const std::string& task) {
  std::ifstream file(task + "/syscall");
  long number = -1;
  return file >> number ? number : -1;
}

char stateOf(const std::string& task) {
  std::ifstream file(task + "/stat");
  std::string line;
  if (!std::getline(file, line)) return '?';
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// The number the kernel reports for a thread of ours that sleeps in a futex wait. It is the
// kernel's own number for the call, which is this program's only when the program runs on the
// kernel's processor: under an emulator of another one (qemu-user) it is the build machine's.
// Learnt once, from a thread put to sleep on a futex for the purpose.
long learnFutexNumber() {
  std::atomic<std::uint32_t> word{0};
  std::atomic<long> sleeper{0};
  std::thread thread([&] {
    sleeper = ::syscall(SYS_gettid);
    while (word.load() == 0) {
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0U, nullptr,
                nullptr, 0);
    }
  });
  long number = -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number < 0 && std::chrono::steady_clock::now() < giveUp) {
    if (const long id = sleeper.load(); id != 0) {
      const std::string task = "/proc/self/task/" + std::to_string(id);
      // Asleep, and so in the wait: its number is that of the futex call.
      if (stateOf(task) == 'S') number = syscallNumberOf(task);
    }
    if (number < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  word = 1;
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  thread.join();
  return number;
}

// The numbers that mean a futex wait: this program's own (on 32-bit processors also that of
// the call with 64-bit times), and the one the kernel was seen to report.
const std::vector<long>& futexNumbers() {
  static const std::vector<long> numbers = [] {
    std::vector<long> known{SYS_futex};
#ifdef SYS_futex_time64
    known.push_back(SYS_futex_time64);
#endif
    known.push_back(learnFutexNumber());
    return known;
  }();
  return numbers;
}

// Waits until the thread whose /proc entry is `task` is blocked in a futex wait.
bool awaitFutexWait(const std::string& task, std::chrono::milliseconds timeout) {
  const auto& futex = futexNumbers();
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < giveUp) {
    const long number = syscallNumberOf(task);
    for (const long known : futex) {
      if (number >= 0 && number == known) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool awaitKernelWait(std::uint64_t id, std::chrono::milliseconds timeout) {
  return awaitFutexWait("/proc/self/task/" + std::to_string(id), timeout);
}

bool awaitChildKernelWait(std::uint64_t processId, std::chrono::milliseconds timeout) {
  return awaitFutexWait("/proc/" + std::to_string(processId), timeout);
}

bool lockOwnerDeathIsSeen() {
  // The C library registers every thread's list at its start; without the call (ENOSYS, as
  // qemu-user answers) no list reaches the kernel.
  void* head = nullptr;
  std::size_t length = 0;
  return ::syscall(SYS_get_robust_list, 0, &head, &length) == 0;
}

}  // namespace zemcom::test
