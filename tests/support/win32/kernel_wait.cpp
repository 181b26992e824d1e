/*
 * Gives threads time to reach their kernel wait by sleeping, without looking at the thread or
 * process named.
 */
#include "support/windows_api.h"

#include <algorithm>
#include <thread>

#include "support/kernel_wait.h"

namespace zemcom::test {

std::uint64_t currentThreadId() { return ::GetCurrentThreadId(); }

bool awaitKernelWait(std::uint64_t /*id*/, std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(100)));
  // True means only that the time has passed: 100 ms for a timeout of 5000, 20 for one of 20.
  return true;
}

bool awaitChildKernelWait(std::uint64_t processId, std::chrono::milliseconds timeout) {
  return awaitKernelWait(processId, timeout);
}

bool lockOwnerDeathIsSeen() { return true; }

}  // namespace zemcom::test
