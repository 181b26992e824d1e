// On Windows a load whose named objects cannot be opened fails: the entry routine answers FALSE
// and the program that imports the library does not start. (On POSIX the library stays inert.)
#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.h"
#include "support/isolated_objects.h"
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

}  // namespace
}  // namespace zemcom
