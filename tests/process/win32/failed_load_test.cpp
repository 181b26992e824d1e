// On Windows a load whose named objects cannot be opened fails: the entry routine answers FALSE
// and the program that imports the library does not start. (On POSIX the library stays inert.)
// A load blocked by another process's creation lock gives up after its one bound.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/creation_wait_budget.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/timing.h"
#include "support/windows_api.h"

namespace zemcom {
namespace {

using FailedLoadTest = test::IsolatedObjects;

TEST_F(FailedLoadTest, ProgramDoesNotStartWhenAnObjectNameIsTaken) {
  // A semaphore under the name of one of the events: CreateEventW cannot open it.
  HANDLE squatter = ::CreateSemaphoreW(nullptr, 0, 1, L"TarvexHandlerFinish");
  ASSERT_NE(squatter, nullptr);
  test::ChildProcess peer = test::ChildProcess::start(ZEMCOM_SETTINGS_PEER, {});
  EXPECT_EQ(peer.readLine(std::chrono::milliseconds(20000)), std::nullopt) << "it never ran";
  const auto code = peer.wait(std::chrono::milliseconds(20000));
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  ::CloseHandle(squatter);

  test::ChildProcess next = test::ChildProcess::start(ZEMCOM_SETTINGS_PEER, {});
  EXPECT_TRUE(next.waitForLine("ready", std::chrono::milliseconds(20000))) << "loads once freed";
  next.writeLine("quit");
  EXPECT_EQ(next.wait(std::chrono::milliseconds(20000)), 0);
}

TEST_F(FailedLoadTest, ProgramGivesUpWithinTheLoadBoundWhileTheCreationLockIsHeld) {
  // Held by this process, as by one that stopped while it created an object.
  HANDLE lock = ::CreateMutexW(nullptr, TRUE, L"ZemcomCreationLock");
  ASSERT_NE(lock, nullptr);
  const auto start = std::chrono::steady_clock::now();
  test::ChildProcess peer = test::ChildProcess::start(ZEMCOM_SETTINGS_PEER, {});
  EXPECT_EQ(peer.readLine(test::kStartAllowance), std::nullopt) << "it never ran";
  const auto code = peer.wait(test::kStartAllowance);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_GE(took, platform::kCreationWaitBudget);
  // Starting a program under wine takes up to a second or two on a loaded machine; the load
  // waited 10 s before (5000 ms for the block, as much again for the journal).
  EXPECT_LT(took, platform::kCreationWaitBudget + test::kLateAllowance);
  ::ReleaseMutex(lock);
  ::CloseHandle(lock);

  test::ChildProcess next = test::ChildProcess::start(ZEMCOM_SETTINGS_PEER, {});
  EXPECT_TRUE(next.waitForLine("ready", test::kStartAllowance)) << "loads once it is free";
  next.writeLine("quit");
  EXPECT_EQ(next.wait(test::kStartAllowance), 0);
}

}  // namespace
}  // namespace zemcom
