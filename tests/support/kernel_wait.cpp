#include "support/kernel_wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace zemcom::test {

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool awaitKernelWait(std::uint64_t id, std::chrono::milliseconds timeout) {
  const std::string path = "/proc/self/task/" + std::to_string(id) + "/syscall";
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

}  // namespace zemcom::test
