// The block across real processes that load the built library: a later process finds it as the
// earlier one left it, and it is new again once every process has gone, also when the last one
// was killed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using std::chrono::milliseconds;
using test::ChildProcess;

constexpr milliseconds kDeadline{20000};

class BlockSharingTest : public test::IsolatedObjects {
 protected:
  static ChildProcess startPeer() {
    ChildProcess peer = ChildProcess::start(ZEMCOM_SETTINGS_PEER, {});
    EXPECT_TRUE(peer.waitForLine("ready", kDeadline));
    return peer;
  }
  static std::string ask(ChildProcess& peer, const std::string& command) {
    peer.writeLine(command);
    return peer.readLine(kDeadline).value_or("<no answer>");
  }
  static void quit(ChildProcess& peer) {
    peer.writeLine("quit");
    EXPECT_EQ(peer.wait(kDeadline), 0);
  }
};

TEST_F(BlockSharingTest, LaterProcessFindsTheValuesAndTheBlockIsNewAfterTheLastOneEnds) {
  {
    ChildProcess host = startPeer();
    EXPECT_EQ(ask(host, "versions?"), "versions 10110012 0 0") << "a new block";
    EXPECT_EQ(ask(host, "set-window 77"), "ok");
    EXPECT_EQ(ask(host, "set-host 5"), "ok");
    ChildProcess companion = startPeer();
    EXPECT_EQ(ask(companion, "window?"), "window 77") << "no start values over a held block";
    EXPECT_EQ(ask(companion, "versions?"), "versions 10110012 0 5");
    quit(host);
    EXPECT_EQ(ask(companion, "window?"), "window 77") << "the companion still holds the block";
    quit(companion);
  }
  ChildProcess next = startPeer();
  EXPECT_EQ(ask(next, "window?"), "window 0");
  EXPECT_EQ(ask(next, "versions?"), "versions 10110012 0 0");
  quit(next);
}

TEST_F(BlockSharingTest, KilledProcessKeepsNothingAlive) {
  {
    ChildProcess host = startPeer();
    EXPECT_EQ(ask(host, "set-window 9"), "ok");
    host.terminate();
    EXPECT_EQ(host.wait(kDeadline), 128 + 9);
  }
  ChildProcess next = startPeer();
  EXPECT_EQ(ask(next, "window?"), "window 0");
  quit(next);
}

}  // namespace
}  // namespace zemcom
