// Waiting until another thread of the test, or a child process, sleeps in the kernel: in a lock
// or event wait, so that what the test does next meets the thread inside that wait, not before
// it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace zemcom::test {

// The calling thread's id, as awaitKernelWait() takes it.
[[nodiscard]] std::uint64_t currentThreadId();

// Waits until thread `id` of this process sleeps in a futex wait (on Linux, as the kernel
// reports in /proc), at most `timeout`; true when it was seen there. Windows does not tell, so
// there it waits a fixed 100 ms and gives true: a check that relies on it may then pass without
// the thread having blocked yet, but it never fails because of it.
[[nodiscard]] bool awaitKernelWait(std::uint64_t id, std::chrono::milliseconds timeout);

// The same for the main thread of the child process `processId` (a single-threaded peer).
[[nodiscard]] bool awaitChildKernelWait(std::uint64_t processId, std::chrono::milliseconds timeout);

// Whether the kernel is told of the locks a thread holds, so that the next locker learns when
// the owner died (on Linux the robust futex list; Windows always knows). qemu-user does not pass
// the list to the kernel, so under it the death of a lock's owner is never seen, and a test of
// what follows such a death cannot run there.
[[nodiscard]] bool lockOwnerDeathIsSeen();

}  // namespace zemcom::test

// Skips the running test, saying why, where the death of a lock's owner is not seen.
#define ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN()                                               \
  do {                                                                                         \
    if (!::zemcom::test::lockOwnerDeathIsSeen()) {                                             \
      GTEST_SKIP() << "the death of a lock's owner is not seen here (qemu-user does not pass " \
                      "robust futex lists to the kernel): covered on real hardware only";      \
    }                                                                                          \
  } while (false)
