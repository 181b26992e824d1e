// The library in a process whose objects directory is unsafe: it stays inert. The objects
// directory, with its modes and owners, exists only on POSIX.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kStep = 10s;  // generous: only a hung child ever waits this long

using UnsafeObjectsDirectoryTest = test::IsolatedObjects;

TEST_F(UnsafeObjectsDirectoryTest, LibraryStaysInertWhenItsObjectsDirectoryIsUnsafe) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0777), 0);
  ChildProcess peer =
      ChildProcess::start(ZEMCOM_LIBRARY_PEER, {"set-host-version", "9", "print-versions"});
  EXPECT_EQ(peer.readLine(kStep), "versions 0 0 0");
  EXPECT_EQ(peer.wait(kStep), 0) << "an inert library does nothing, and nothing crashes";
}

}  // namespace
}  // namespace zemcom
