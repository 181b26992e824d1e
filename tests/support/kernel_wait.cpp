#include "support/kernel_wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace zemcom::test {
namespace {

// Waits until the thread whose /proc entry is `task` is blocked in a futex wait.
bool awaitFutexWait(const std::string& task, std::chrono::milliseconds timeout) {
  const std::string path = task + "/syscall";
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < giveUp) {
    // The first field is the number of the system call the thread is blocked in.
    std::ifstream file(path);
    long number = -1;
    if (file >> number && number == SYS_futex) return true;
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

}  // namespace zemcom::test
