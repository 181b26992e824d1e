// A mutex that the system refuses to lock, on the real Linux backend: a process of the user
// wrote garbage over the mutex in its object file (a peer may; see docs/reliability.md). The
// lock is reported as not obtained after its time, as on Windows, never at once, so that a
// host repeating its calls does not spin on it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/linux/object_memory.h"
#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using RefusedLockTest = test::IsolatedObjects;

// Overwrites the first bytes of an object's state, after its file's header, as a peer writing
// into its mapping would.
void scribble(const std::string& path, std::size_t size, unsigned char value) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  const std::size_t mapped = linux_os::kObjectFileHeaderSize + size;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(memory, MAP_FAILED);
  std::memset(static_cast<unsigned char*>(memory) + linux_os::kObjectFileHeaderSize, value, size);
  ::munmap(memory, mapped);
}

TEST_F(RefusedLockTest, GarbageInTheMutexCostsTheLockItsTimeAndIsNeverObtained) {
  auto ns = ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto mutex = NamedMutex::open(*ns, "ZemTestMutex");
  ASSERT_TRUE(mutex);
  scribble(objectsDir() + "/ZemTestMutex", sizeof(pthread_mutex_t), 0xFF);

  auto start = Clock::now();
  EXPECT_FALSE(mutex->lock(0ms));
  EXPECT_LT(Clock::now() - start, test::kShortLateAllowance) << "one attempt, no waiting";
  for (const Milliseconds timeout : {15ms, 150ms}) {
    start = Clock::now();
    EXPECT_FALSE(mutex->lock(timeout)) << "a refusal is never success";
    const auto took = Clock::now() - start;
    EXPECT_GE(took, timeout) << "the refusal comes only after the time-out";
    EXPECT_LT(took, timeout + test::kLateAllowance);
  }
}

}  // namespace
}  // namespace zemcom::platform
