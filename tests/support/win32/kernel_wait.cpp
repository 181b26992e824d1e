#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <thread>

#include "support/kernel_wait.h"

namespace zemcom::test {

std::uint64_t currentThreadId() { return ::GetCurrentThreadId(); }

bool awaitKernelWait(std::uint64_t /*id*/, std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(100)));
  return true;
}

}  // namespace zemcom::test
