// The locator's walk over a hostile folder tree, with the real listing: symlink loops and
// chains, links to the root and to a folder that holds the companion, unreadable folders, names
// that are not valid UTF-8, and a folder that another thread keeps swapping for a link while the
// walk runs. Every walk ends, leaks no descriptor, and follows no link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "launcher/companion_locator.h"
#include "reliability/fault_support.h"
#include "support/isolated_objects.h"
#include "support/launch_support.h"
#include "support/open_descriptors.h"
#include "support/posix_tree.h"

namespace zemcom::launcher {
namespace {

using namespace std::chrono_literals;
using test::deviceOf;
using test::makeFile;
using test::makeFolder;
using test::makeLink;

int openDescriptors() { return static_cast<int>(test::openDescriptors().size()); }

class HostileTreeTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    root_ = testDir() + "/tree";
    outside_ = testDir() + "/outside";
    makeFolder(root_);
    makeFolder(outside_);
    // The only companion lies outside the tree: finding it means a link was followed.
    makeFile(outside_ + "/tarvex.exe");

    makeFolder(root_ + "/a");
    makeFolder(root_ + "/a/b");
    makeLink("..", root_ + "/a/b/up");
    makeLink(".", root_ + "/a/self");
    makeLink(root_, root_ + "/a/b/top");
    makeLink("/", root_ + "/a/systemRoot");
    makeLink(outside_, root_ + "/a/toCompanion");
    makeLink(outside_ + "/tarvex.exe", root_ + "/a/b/tarvex.exe.link");
    makeLink("loop", root_ + "/loop");
    makeLink("chain2", root_ + "/chain1");
    makeLink("chain1", root_ + "/chain2");
    makeFolder(root_ + "/locked");
    makeFolder(root_ + "/locked/inner");
    ASSERT_EQ(::chmod((root_ + "/locked").c_str(), 0), 0);
    makeFolder(root_ + "/\xff\xfe bad");
    makeFile(root_ + "/\xff\xfe bad/tarvex.exe");
    makeFile(root_ + "/\xc3\x28.exe");
    makeFolder(root_ + "/swap");
    // A parent swapped for a link: deep is a real folder with two empty levels below it, or a
    // link to a mirror of them outside the tree whose bottom holds the companion.
    makeFolder(root_ + "/deep.folder");
    makeFolder(root_ + "/deep.folder/sub1");
    makeFolder(root_ + "/deep.folder/sub1/sub2");
    makeFolder(outside_ + "/mirror");
    makeFolder(outside_ + "/mirror/sub1");
    makeFolder(outside_ + "/mirror/sub1/sub2");
    makeFile(outside_ + "/mirror/sub1/sub2/tarvex.exe");
    makeLink(outside_ + "/mirror", root_ + "/deep.link");
  }
  void TearDown() override {
    ::chmod((root_ + "/locked").c_str(), 0755);
    IsolatedObjects::TearDown();
  }

  // One search of the tree (both passes), under a deadline; true when it found a companion.
  bool walk() {
    auto done = std::async(std::launch::async,
                           [this] { return test::locateFromFolder(deviceOf(root_)) != nullptr; });
    if (done.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the walk did not end";
      std::_Exit(1);
    }
    return done.get();
  }

  std::string root_;
  std::string outside_;
};

// Puts `<folder>/<name>.folder` and `<folder>/<name>.link` in the place of `<folder>/<name>`,
// turn by turn, as fast as the renames go, until stopped.
class Swapper {
 public:
  Swapper(const std::string& folder, const std::string& name)
      : thread_([this, folder, name] {
          const std::string place = folder + "/" + name;
          while (!stop_.load()) {
            for (const char* kind : {".folder", ".link"}) {
              if (::rename((place + kind).c_str(), place.c_str()) == 0) {
                ::rename(place.c_str(), (place + kind).c_str());
                swaps_.fetch_add(1);
              }
            }
          }
        }) {}
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() { stop(); }
  long stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

TEST_F(HostileTreeTest, WalkEndsLeaksNothingAndFollowsNoLinkWhileFoldersAreSwappedForLinks) {
  // swap/x is a folder or a link to the companion's folder; deep, the parent of two levels
  // the walk goes down into, is a folder or a link to their mirror outside the tree. A walk
  // that looked a path up again below a swapped parent would leave the tree.
  const std::string swap = root_ + "/swap";
  makeFolder(swap + "/x.folder");
  makeFolder(swap + "/x.folder/inner");
  makeLink(outside_, swap + "/x.link");
  Swapper folderSwapper(swap, "x");
  Swapper parentSwapper(root_, "deep");

  const int before = openDescriptors();
  const int walks = test::faultRepetitions(2000);
  int followed = 0;
  const auto start = test::FaultClock::now();
  for (int i = 0; i < walks; ++i) followed += walk() ? 1 : 0;
  const auto took = test::elapsedSince(start);
  const long folderSwaps = folderSwapper.stop();
  const long parentSwaps = parentSwapper.stop();
  const int after = openDescriptors();

  std::printf(
      "[ figures ] hostile tree: %d walks while a folder was swapped for a link %ld times and a "
      "parent %ld times, %d found the companion through a link, %d descriptors before and %d "
      "after, %.2f ms per walk%s\n",
      walks, folderSwaps, parentSwaps, followed, before, after,
      static_cast<double>(took.count()) / walks,
      ::geteuid() == 0 ? " (run as root: the unreadable folder was readable)" : "");
  EXPECT_EQ(followed, 0) << "a link was followed";
  EXPECT_EQ(after, before) << "a listing was left open";
}

}  // namespace
}  // namespace zemcom::launcher
