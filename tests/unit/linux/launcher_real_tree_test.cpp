// The launcher's platform services on the real system: listing, opening folders and programs,
// the executable's path, window presence and process start; the trust rule over real owners
// and modes (another user's plant included, when run as root); and the locator's walk over real
// trees (symlink loops, a tree deeper than a small stack or the descriptor limit would allow).
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zemcom/zemcom_presence.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/companion_launcher.h"
#include "launcher/companion_locator.h"
#include "platform/launch_primitives.h"
#include "support/child_process.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "support/launch_support.h"
#include "support/posix_tree.h"
#include "support/report_file.h"
#include "support/timing.h"
#include "unit/folder_listing.h"

namespace zemcom::launcher {
namespace {

using namespace std::chrono_literals;
using test::CollectedListing;
using test::deviceOf;
using test::ListedKind;
using test::makeFile;
using test::makeFolder;
using test::makeLink;
using test::posixOf;
using test::programAt;
using test::ServicesWithExecutable;

// With WNOHANG, waitpid returns 0 while a child still runs and a process id when it reaps one that
// ended, so only -1 with ECHILD proves that there is no child at all. A call that finds an ended
// child also reaps it.
bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Gives each test an empty folder of its own directly under /tmp, beside the isolated objects
// directory, and removes it with everything in it afterwards.
class RealTreeTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zemcom-tree-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    test::removeTree(root);
    IsolatedObjects::TearDown();
  }

  // Runs `work` on a thread with the given stack, failing the test when it does not end in
  // time (a walk that loops would otherwise hang the test run).
  template <typename Work>
  void runOnThread(std::size_t stackBytes, Work work) {
    // Lives on the caller's stack while the thread uses it, so this function must not return
    // before the thread is done with it.
    struct Run {
      Work work;
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
    } run{std::move(work)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Fails for a size below the system's minimum, which is why callers with a small stack must
    // respect PTHREAD_STACK_MIN.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread{};
    const int rc = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
          auto* r = static_cast<Run*>(raw);
          r->work();
          // The flag changes under the mutex, so the waiter cannot check it, miss the notification
          // and then sleep through the whole limit.
          std::lock_guard lock(r->mutex);
          r->finished = true;
          r->done.notify_all();
          return nullptr;
        },
        &run);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(rc, 0);
    std::unique_lock lock(run.mutex);
    // The predicate covers work that finished before the wait began as well as spurious wake-ups.
    if (!run.done.wait_for(lock, 30s, [&] { return run.finished; })) {
      ADD_FAILURE() << "the walk did not end";
      // Returning would destroy `run` under a thread that still uses it, and a looping thread
      // can't be joined, so the whole process ends here. No TearDown runs, and the tree stays in
      // /tmp.
      std::_Exit(1);
    }
    lock.unlock();
    // The flag is set shortly before the thread returns; only the join makes sure that it no
    // longer touches the mutex in `run`.
    pthread_join(thread, nullptr);
  }

  std::string root;
};

TEST_F(RealTreeTest, ListingReportsKindsAndLeavesOutWhatNoDevicePathCanName) {
  makeFile(root + "/plain");
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  makeFile(root + "/sub/inner");
  ASSERT_EQ(::symlink("sub", (root + "/toSub").c_str()), 0);
  ASSERT_EQ(::symlink("plain", (root + "/toFile").c_str()), 0);
  // A link without a target has no kind to report, so the listing leaves it out.
  ASSERT_EQ(::symlink("missing", (root + "/nowhere").c_str()), 0);
  // The backslash separates folders in a device path, so this name would read as two.
  makeFile(root + "/back\\slash");
  // The byte 0xff never occurs in valid UTF-8, so the name has no UTF-16 form.
  makeFile(root +
           "/bad\xff"
           "utf8");
  makeFile(root + "/caf\xc3\xa9");

  CollectedListing collected;
  const auto folder = platform::openSearchRoot(deviceOf(root) + u"\\");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->list(collected));
  // Tolerates a listing with or without the two dot entries; the test does not settle which.
  collected.entries.erase(u".");
  collected.entries.erase(u"..");
  // The first flag tells a folder, the second a link. A link takes its kind from its target: toSub
  // is a folder and a link, toFile only a link.
  const std::map<std::u16string, ListedKind> expected{{u"plain", {false, false}},
                                                      {u"sub", {true, false}},
                                                      {u"toSub", {true, true}},
                                                      {u"toFile", {false, true}},
                                                      {u"caf\u00e9", {false, false}}};
  EXPECT_EQ(collected.entries, expected);

  // A missing folder, a plain file and a path that does not start at the root.
  for (const std::u16string& notAFolder :
       {deviceOf(root) + u"\\missing\\", deviceOf(root) + u"\\plain\\",
        std::u16string(u"relative\\")}) {
    EXPECT_FALSE(platform::openSearchRoot(notAFolder)) << posixOf(notAFolder);
  }
  EXPECT_TRUE(folder->openSubFolder(u"sub"));
  EXPECT_FALSE(folder->openSubFolder(u"toSub")) << "a link is never opened as a sub-folder";
  EXPECT_FALSE(folder->openSubFolder(u"plain"));
  // The walk can only go down; a parent opened as a sub-folder would lead it out of the search
  // root.
  EXPECT_FALSE(folder->openSubFolder(u".."));

  EXPECT_TRUE(folder->openProgram(u"plain"));
  EXPECT_TRUE(folder->openProgram(u"sub")) << "a folder is an entry too (its start fails)";
  // Unlike a sub-folder, a program may be reached through a link; whether that link is acceptable
  // is for the trust rule.
  EXPECT_TRUE(folder->openProgram(u"toFile"));
  EXPECT_TRUE(folder->openProgram(u"sub\\inner")) << "a path below the folder";
  EXPECT_FALSE(folder->openProgram(u"sub\\..\\plain")) << "a device path names no parent";
  EXPECT_FALSE(folder->openProgram(u"nowhere"));
  EXPECT_FALSE(folder->openProgram(u"missing"));
  EXPECT_FALSE(folder->openProgram(u""));
}

TEST_F(RealTreeTest, ExecutableFolderIsTheRunningProgramsFolder) {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(length, 0);
  // readlink does not end the text with a zero byte, so its length has to come from the return
  // value.
  const std::string self(buffer, static_cast<std::size_t>(length));
  EXPECT_EQ(platform::executablePath(), deviceOf(self));
  test::RootsOnlyServices services;
  // No match is expected: the look-up runs only to make the locator ask for its roots, which the
  // services record.
  EXPECT_FALSE(CompanionLocator(services).locate());
  ASSERT_FALSE(services.roots.empty());
  // The slash is kept, as a root ends with its separator: /a/b/test gives /a/b/.
  EXPECT_EQ(services.roots.front(), deviceOf(self.substr(0, self.rfind('/') + 1)))
      << "the first root is the running program's folder";
}

TEST_F(RealTreeTest, MatchInTheExecutablesOwnFolderNamesAnExistingFile) {
  ASSERT_EQ(::mkdir((root + "/host").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/host/Tools").c_str(), 0755), 0);
  makeFile(root + "/host/app");
  // The capitals differ from the tarvex.exe of the other tests. The match ignores case, but the
  // path it returns must keep the spelling on disk.
  makeFile(root + "/host/Tools/TarVex.exe", 0755);
  const auto found = test::locateFromFolder(deviceOf(root + "/host"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->devicePath(), deviceOf(root + "/host/Tools/TarVex.exe"));
  EXPECT_TRUE(programAt(found->devicePath()))
      << "the path names the file on a case-sensitive system";
}

TEST_F(RealTreeTest, SymlinkLoopsAreNotFollowed) {
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/outside").c_str(), 0755), 0);
  makeFile(root + "/outside/tarvex.exe");
  // Two loops back to a (`up` from below, `self` in place) and one way out of the tree, which
  // holds the only match.
  ASSERT_EQ(::symlink("..", (root + "/a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (root + "/a/self").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/a/away").c_str()), 0);
  // Starts as true, so the test also fails if the work never stores its result.
  bool found = true;
  runOnThread(1 << 20, [&] { found = test::locateFromFolder(deviceOf(root + "/a")) != nullptr; });
  EXPECT_FALSE(found) << "the link to the outside folder is never entered";
}

TEST_F(RealTreeTest, TreeTooDeepForARecursiveWalkOnASmallStack) {
  // 1500 levels on a 64 KiB stack leave about 44 bytes per level (87 on the 128 KiB that 64-bit
  // ARM takes at least): no recursive walk, which keeps at least a path and a listing per
  // level, could get to the bottom.
  constexpr int kDepth = 1500;
  // The maximum keeps the size valid where the system asks for more than 64 KiB.
  const std::size_t kStack = std::max<std::size_t>(64 * 1024, PTHREAD_STACK_MIN);
  std::string folder = root;
  for (int i = 0; i < kDepth; ++i) {
    // One-letter names keep the path below Linux's limit of 4096 bytes: 23 for the root, 3000 for
    // the 1500 levels and 11 for the file make 3034. Longer names or many more levels would make
    // mkdir fail.
    folder += "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << i;
  }
  makeFile(folder + "/tarvex.exe");
  FoundCompanion found;
  // Only the search runs on the small stack; the checks stay on the test's own thread, where stack
  // is plentiful.
  runOnThread(kStack, [&] { found = test::locateFromFolder(deviceOf(root)); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->devicePath(), deviceOf(folder + "/tarvex.exe"));
}

TEST_F(RealTreeTest, TreeDeeperThanTheDescriptorLimitIsWalkedToTheBottom) {
  constexpr int kDepth = 1500;
  std::string folder = root;
  for (int i = 0; i < kDepth; ++i) {
    folder += "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << i;
  }
  makeFile(folder + "/tarvex.exe");
  // The limit is lowered in a forked child because it holds for the whole process, and without
  // root a lowered hard limit can't be raised again for the tests that follow.
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    // Far fewer descriptors than levels: one held per level would run out at once.
    const rlimit few{64, 64};
    report.check(::setrlimit(RLIMIT_NOFILE, &few) == 0, "the limit is lowered");
    const auto found = test::locateFromFolder(deviceOf(root));
    report.check(found != nullptr, "the match at the bottom is found");
    // Tests `found` first, so that a missing match is reported as a failure and not dereferenced.
    report.check(found && found->devicePath() == deviceOf(folder + "/tarvex.exe"),
                 "in the bottom folder");
  });
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

// The trust rule over real owners and modes. The host's own folder holds Tools/tarvex.exe and,
// for the second pass, tarvexlight.exe; the case changes one thing and tells which is found.
class TrustRuleTest : public RealTreeTest {
 protected:
  std::string host() const { return root + "/host"; }
  std::string tools() const { return host() + "/Tools"; }
  void SetUp() override {
    RealTreeTest::SetUp();
    // mkdtemp makes the folder 0700. Opened to 0755, it lets the process that acts as another user
    // get as far as the host's folder.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    makeFolder(host());
    makeFolder(tools());
    makeFile(host() + "/app", 0755);
    makeFile(tools() + "/tarvex.exe", 0755);
    makeFile(host() + "/tarvexlight.exe", 0755);
  }
  // The path that the search finds from the host's folder, relative to it; "" for none.
  std::string found() {
    // The host's folder is the starting point, so an answer tells how far the search got:
    // Tools/tarvex.exe if that was accepted, tarvexlight.exe if it was refused.
    const auto found = test::locateFromFolder(deviceOf(host()));
    if (!found) return "";
    // The extra one skips the slash: with the host at /tmp/t/host, /tmp/t/host/Tools/tarvex.exe
    // becomes Tools/tarvex.exe.
    return posixOf(found->devicePath()).substr(host().size() + 1);
  }
  static bool isRoot() { return ::geteuid() == 0; }

 public:
  // The changes in the case table are plain function pointers and cannot capture the fixture, so
  // they get its paths through this.
  struct Tree {
    std::string root;
    std::string host;
    std::string tools;
  };
  Tree tree() const { return Tree{root, host(), tools()}; }
};

// A group that no user database lists: nobody can tell who is in it, so it is not trusted.
constexpr gid_t kUnknownGroup = 4343;

TEST_F(TrustRuleTest, OnlyWhatTheUserOrRootOwnsAndNobodyElseMayWriteIsCrossedOrStarted) {
  struct Case {
    const char* what;
    void (*change)(const Tree& t);
    bool rootOnly;
    const char* expected;
  };
  // A row expects Tools/tarvex.exe where its change is harmless, tarvexlight.exe where only the
  // first program is refused, and nothing where the root itself is. Rows that give something to
  // another user or group need root.
  const Case cases[] = {
      {"nothing changed", [](const Tree&) {}, false, "Tools/tarvex.exe"},
      {"the folder writable by others",
       [](const Tree& t) { ASSERT_EQ(::chmod(t.tools.c_str(), 0777), 0); }, false,
       "tarvexlight.exe"},
      {"the folder writable by a group that holds other users (or none known)",
       [](const Tree& t) {
         // 0775 opens the folder to its group but not to others, so that the group alone decides
         // this row.
         ASSERT_EQ(::chmod(t.tools.c_str(), 0775), 0);
         ASSERT_EQ(::chown(t.tools.c_str(), ::geteuid(), kUnknownGroup), 0);
       },
       true, "tarvexlight.exe"},
      {"the file writable by others",
       [](const Tree& t) { ASSERT_EQ(::chmod((t.tools + "/tarvex.exe").c_str(), 0757), 0); }, false,
       "tarvexlight.exe"},
      {"the file writable by a group that holds other users (or none known)",
       [](const Tree& t) {
         ASSERT_EQ(::chmod((t.tools + "/tarvex.exe").c_str(), 0775), 0);
         ASSERT_EQ(::chown((t.tools + "/tarvex.exe").c_str(), ::geteuid(), kUnknownGroup), 0);
       },
       true, "tarvexlight.exe"},
      {"the search root writable by others: nothing below it",
       [](const Tree& t) { ASSERT_EQ(::chmod(t.host.c_str(), 0777), 0); }, false, ""},
      {"a sticky folder writable by all, of root (as /tmp)",
       [](const Tree& t) { ASSERT_EQ(::chmod(t.tools.c_str(), 01777), 0); }, true,
       "Tools/tarvex.exe"},
      {"the same sticky folder, but its file writable by others",
       [](const Tree& t) {
         // Root's sticky folder may be crossed, since others can't replace entries there that are
         // not theirs. The program in it is still judged by its own mode.
         ASSERT_EQ(::chmod(t.tools.c_str(), 01777), 0);
         ASSERT_EQ(::chmod((t.tools + "/tarvex.exe").c_str(), 0757), 0);
       },
       true, "tarvexlight.exe"},
      {"the folder of another user",
       [](const Tree& t) { ASSERT_EQ(::chown(t.tools.c_str(), 65534, 65534), 0); }, true,
       "tarvexlight.exe"},
      {"the file of another user",
       [](const Tree& t) {
         ASSERT_EQ(::chown((t.tools + "/tarvex.exe").c_str(), 65534, 65534), 0);
       },
       true, "tarvexlight.exe"},
      {"a link to a program in a closed folder: judged by that program",
       [](const Tree& t) {
         makeFolder(t.root + "/opt");
         makeFile(t.root + "/opt/companion", 0755);
         // The name has to be free before the link can take its place.
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         makeLink(t.root + "/opt/companion", t.tools + "/tarvex.exe");
       },
       false, "Tools/tarvex.exe"},
      {"a link to a program in a folder writable by others",
       [](const Tree& t) {
         makeFolder(t.root + "/drop");
         // An explicit chmod, because the umask usually strips the write bit for others when a
         // folder is made.
         ASSERT_EQ(::chmod((t.root + "/drop").c_str(), 0777), 0);
         makeFile(t.root + "/drop/companion", 0755);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         makeLink(t.root + "/drop/companion", t.tools + "/tarvex.exe");
       },
       false, "tarvexlight.exe"},
      {"a relative link up and through a folder writable by others",
       [](const Tree& t) {
         makeFolder(t.host + "/drop");
         ASSERT_EQ(::chmod((t.host + "/drop").c_str(), 0777), 0);
         // This folder is closed, and so is the program in it; only its parent `drop` is open.
         // Checking just the last folder of the way would let the link pass, though anyone could
         // swap `bin` for another folder.
         makeFolder(t.host + "/drop/bin");
         makeFile(t.host + "/drop/bin/companion", 0755);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         // A relative target starts at the link's own folder, so from Tools this leads to
         // host/drop/bin/companion.
         makeLink("../drop/bin/companion", t.tools + "/tarvex.exe");
       },
       false, "tarvexlight.exe"},
      {"a link to a program writable by others",
       [](const Tree& t) {
         makeFile(t.host + "/open", 0757);
         // Sets the mode exactly, whatever the umask: writable by others, but not by the group.
         ASSERT_EQ(::chmod((t.host + "/open").c_str(), 0757), 0);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         makeLink("../open", t.tools + "/tarvex.exe");
       },
       false, "tarvexlight.exe"},
      {"a link of another user's in place of the program, to a closed program of root's",
       [](const Tree& t) {
         makeFolder(t.root + "/opt");
         makeFile(t.root + "/opt/companion", 0755);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         makeLink(t.root + "/opt/companion", t.tools + "/tarvex.exe");
         // lchown gives away the link itself; chown would follow it and change the owner of the
         // program instead. The target stays closed, so the refusal can only come from the link.
         ASSERT_EQ(::lchown((t.tools + "/tarvex.exe").c_str(), 65534, 65534), 0);
       },
       true, "tarvexlight.exe"},
      {"a link of root's in place of the program, to a closed program",
       [](const Tree& t) {
         makeFolder(t.root + "/opt");
         makeFile(t.root + "/opt/companion", 0755);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         makeLink(t.root + "/opt/companion", t.tools + "/tarvex.exe");
         // The same tree as in the row before, with the link's owner as the only difference.
         ASSERT_EQ(::lchown((t.tools + "/tarvex.exe").c_str(), 0, 0), 0);
       },
       true, "Tools/tarvex.exe"},
      {"a link of the user's whose way passes a folder link of another user's",
       [](const Tree& t) {
         makeFolder(t.root + "/opt");
         makeFile(t.root + "/opt/companion", 0755);
         makeLink(t.root + "/opt", t.root + "/opt-link");
         ASSERT_EQ(::lchown((t.root + "/opt-link").c_str(), 65534, 65534), 0);
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         // Two links in a row: this one belongs to the user, but its way passes opt-link, which
         // belongs to uid 65534. Each link on the way counts, not only the first one.
         makeLink(t.root + "/opt-link/companion", t.tools + "/tarvex.exe");
       },
       true, "tarvexlight.exe"},
      {"a link that leads nowhere",
       [](const Tree& t) {
         ASSERT_EQ(::unlink((t.tools + "/tarvex.exe").c_str()), 0);
         // The target would be Tools/missing, which does not exist, so there is no program to
         // judge.
         makeLink("missing", t.tools + "/tarvex.exe");
       },
       false, "tarvexlight.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passes over the row without marking the test as skipped; run without root, the test covers
    // only the remaining rows.
    if (c.rootOnly && !isRoot()) continue;
    // Each row starts from a fresh tree. The framework has already called SetUp once, so the tree
    // is taken down first, and its final TearDown then matches the last SetUp here.
    TearDown();
    SetUp();
    c.change(tree());
    EXPECT_EQ(found(), c.expected);
  }
}

// A root of the search is reached from "/", every link on the way judged: a storage folder
// that is another user's link is not walked, and the refusal names it.
TEST_F(TrustRuleTest, RootReachedThroughAnotherUsersLinkIsNotWalked) {
  if (!isRoot()) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string link = root + "/host-link";
  makeLink(host(), link);
  // The control: the same link works before its owner changes, so the refusal below comes from the
  // owner and nothing else.
  ASSERT_TRUE(test::locateFromFolder(deviceOf(link))) << "a link of the user's own is followed";
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  test::RefusalList refusals;
  EXPECT_FALSE(test::locateFromFolder(deviceOf(link), &refusals));
  // The refusal has to name the link itself, not the folder it leads to or the root of the search.
  EXPECT_NE(std::find(refusals.lines.begin(), refusals.lines.end(),
                      link + ": a link owned by another user"),
            refusals.lines.end());
}

// As root, another user (uid 65534) drops a program into a sub-folder of the host's folder
// that everybody may write, as the attack did: the host's tap starts the safe one instead.
TEST_F(TrustRuleTest, ProgramThatAnotherUserPlantsIsNeverStarted) {
  if (!isRoot()) GTEST_SKIP() << "needs root to act as another user";
  // Leaves the planted files as the only candidates for the first name, so accepting one would
  // show in the recorded start.
  ASSERT_EQ(::unlink((tools() + "/tarvex.exe").c_str()), 0);
  const std::string drop = host() + "/shared";
  makeFolder(drop);
  ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
  // The child gives up root for good, so the parent keeps its rights for the rest of the test.
  const test::ForkedOutcome planted = test::runForked([&](test::ForkedReport& report) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    report.check(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0,
                 "acts as uid 65534");
    const int fd = ::open((drop + "/tarvex.exe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
    // The mode is set again so that the umask has no say. The file itself is closed to others,
    // which leaves its owner and its open folder as grounds for refusal.
    report.check(fd >= 0 && ::fchmod(fd, 0755) == 0, "plants tarvex.exe");
    ::close(fd);
    // A second plant: the name matches when case is ignored, and it is a link, so both kinds of
    // entry are put to the rule.
    report.check(::symlink((drop + "/tarvex.exe").c_str(), (drop + "/TARVEX.EXE").c_str()) == 0,
                 "and a link to it");
  });
  ASSERT_TRUE(planted.passed()) << planted.failures;

  // Reports host/app as the running program, which makes the host's folder a root of the search.
  // It is declared before the instance and so outlives it.
  ServicesWithExecutable services(deviceOf(host() + "/app"));
  auto instance = Instance::attach();
  ASSERT_TRUE(instance);
  instance->launch().setServices(services);
  EXPECT_EQ(launchCompanion(*instance), LaunchOutcome::startFailed) << "starts are only recorded";
  // Exactly one start was asked for: the planted program was not tried first and then given up.
  ASSERT_EQ(services.starts.size(), 1U);
  EXPECT_EQ(posixOf(services.starts[0]), host() + "/tarvexlight.exe");
}

class ProcessStartTest : public RealTreeTest {
 protected:
  std::string report() const { return root + "/report"; }
  // The stand-in's report lines, once `count` have arrived (or whatever came within 5 s).
  std::vector<std::string> reportLines(std::size_t count) const {
    return test::reportLines(report(), count, 5s);
  }
};

TEST_F(ProcessStartTest, ProgramGetsExactlyTheOneArgumentAndOnlyTheStandardStreams) {
  ::setenv("ZEMCOM_STANDIN_REPORT", report().c_str(), 1);
  // Descriptors that a careless host leaves inheritable must not reach the companion.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  int pipeFds[2];
  // pipe() sets no close-on-exec flag, so these two descriptors would also pass into a new program
  // unless the start closes them.
  ASSERT_EQ(::pipe(pipeFds), 0);

  // The program stays up for a while, showing a window: the start must not wait for it.
  ::setenv("ZEMCOM_STANDIN_WINDOW", "Tarvex", 1);
  ::setenv("ZEMCOM_STANDIN_HOLD_MS", "1500", 1);

  const std::string program = ZEMCOM_STANDIN_COMPANION;
  const auto before = std::chrono::steady_clock::now();
  const auto found = programAt(deviceOf(program));
  ASSERT_TRUE(found);
  // The returned watch is a temporary, gone at the end of this statement, so the check for
  // children below looks at a start that nobody watches any more.
  EXPECT_TRUE(platform::startProgram(*found, u"Start_Silent_POI"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_TRUE(noChildLeft()) << "nothing of the start remains to be reaped by the host";
  const auto lines = reportLines(1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The report and the window do not arrive together, so the window is polled for up to 5 s.
  while (!platform::windowExists(u"Tarvex") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(platform::windowExists(u"Tarvex")) << "the program runs on";
  // The window shows that the program is alive. As a running child it would make waitpid return 0,
  // so ECHILD means that it has another parent.
  EXPECT_TRUE(noChildLeft()) << "the running program is not the host's child";
  ASSERT_EQ(lines.size(), 1U);
  // Two arguments in all, the path and the one option. Only descriptors 0, 1 and 2 are open, so
  // neither the inheritable file nor the pipe came along.
  EXPECT_EQ(lines[0], "argc=2|argv0=" + program + "|argv1=Start_Silent_POI|fds=0,1,2,");
  ::close(inheritable);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The program is started by the path the search found, a link of the user's own included: it
// names itself by that path (the stand-in reports its argv[0]), and what runs is where the link
// leads.
TEST_F(ProcessStartTest, ProgramFoundThroughALinkRunsUnderTheLinksPath) {
  ::setenv("ZEMCOM_STANDIN_REPORT", report().c_str(), 1);
  ::unsetenv("ZEMCOM_STANDIN_WINDOW");
  const std::string link = root + "/tarvex.exe";
  makeLink(ZEMCOM_STANDIN_COMPANION, link);
  const auto found = programAt(deviceOf(link));
  ASSERT_TRUE(found);
  EXPECT_TRUE(platform::startProgram(*found, u"Start_Silent_POI"));
  const auto lines = reportLines(1);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "argc=2|argv0=" + link + "|argv1=Start_Silent_POI|fds=0,1,2,");
  EXPECT_TRUE(noChildLeft());
}

// The watch of a start tells a program that ended at once, with its status, whatever the host
// does with SIGCHLD; one that runs on is not taken for ended, and letting go of the watch leaves
// no child.
TEST_F(ProcessStartTest, WatchTellsAProgramThatEndsAtOnceWhateverTheHostDoesWithSigchld) {
  const std::string ends = root + "/ends.exe";
  const std::string runs = root + "/runs.exe";
  {
    // Each stream is a temporary that closes at the end of its statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(ends) << "#!/bin/sh\nexit 3\n";
    std::ofstream(runs) << "#!/bin/sh\nsleep 2\n";
  }
  ASSERT_EQ(::chmod(ends.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(runs.c_str(), 0755), 0);
  // While SIGCHLD is ignored, the kernel reaps ended children by itself and their status is lost
  // to waitpid. The watch has to give the same answer in both settings.
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "SIGCHLD ignored" : "SIGCHLD by default");
    ::signal(SIGCHLD, disposition);
    {
      const auto found = programAt(deviceOf(ends));
      ASSERT_TRUE(found);
      auto started = platform::startProgram(*found, u"Start_Silent_POI");
      ASSERT_TRUE(started);
      EXPECT_GT(started->processId(), 0U);
      // Stays empty until the end is seen, so a program that never reports its end fails the
      // comparison with 3 below.
      std::optional<std::uint32_t> status;
      const auto deadline = std::chrono::steady_clock::now() + test::kStartAllowance;
      while (!status && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms, so the loop ends soon after the program does and overruns the
        // deadline by little.
        status = started->awaitEnd(50ms);
      }
      EXPECT_EQ(status, 3U);
    }
    {
      const auto found = programAt(deviceOf(runs));
      ASSERT_TRUE(found);
      auto started = platform::startProgram(*found, u"Start_Silent_POI");
      ASSERT_TRUE(started);
      // The script sleeps for 2 s, so 100 ms ends well before it; an empty result means still
      // running, not failed.
      EXPECT_FALSE(started->awaitEnd(100ms)) << "it runs on";
    }
    // Both watches went out of scope with their blocks, the second while its script was still
    // asleep.
    EXPECT_TRUE(noChildLeft()) << "letting go of the watch leaves no child";
  }
  ::signal(SIGCHLD, SIG_DFL);
}

TEST_F(ProcessStartTest, PathsThatNameNoRunnableProgramFail) {
  ASSERT_EQ(::mkdir((root + "/folder.exe").c_str(), 0755), 0);
  // Without an execute bit the system refuses to run it, even for root.
  makeFile(root + "/notExecutable.exe", 0644);
  for (const std::u16string& path :
       {deviceOf(root + "/folder.exe"), deviceOf(root + "/notExecutable.exe")}) {
    SCOPED_TRACE(posixOf(path));
    const auto found = programAt(path);
    // Finding and starting are separate steps: the look-up does not check that an entry can run,
    // so the start has to report it.
    ASSERT_TRUE(found) << "an entry of any kind is found";
    EXPECT_FALSE(platform::startProgram(*found, u"Start_Silent_POI"));
    // A start that failed must clean up after itself just as a successful one does.
    EXPECT_TRUE(noChildLeft());
  }
  EXPECT_FALSE(programAt(deviceOf(root + "/missing.exe")));
  EXPECT_FALSE(programAt(u"relative\\tarvex.exe"));
}

using WindowPresenceTest = test::IsolatedObjects;

TEST_F(WindowPresenceTest, AnnouncedTitleCountsUntilEveryAnnouncementIsWithdrawn) {
  EXPECT_FALSE(platform::windowExists(u"Tarvex"));
  {
    AnnouncedWindow first(u"Tarvex");
    ASSERT_TRUE(first.announced());
    EXPECT_TRUE(platform::windowExists(u"Tarvex"));
    EXPECT_FALSE(platform::windowExists(u"Kelvo"));
    EXPECT_FALSE(platform::windowExists(u"tarvex")) << "titles are compared exactly";
    {
      // A second announcement of the same title, withdrawn at the end of this inner block while
      // the first one is still held.
      auto second = platform::WindowPresence::announce(u"Tarvex");
      ASSERT_TRUE(second);
    }
    EXPECT_TRUE(platform::windowExists(u"Tarvex")) << "the first announcement still holds";
  }
  EXPECT_FALSE(platform::windowExists(u"Tarvex"));
}

TEST_F(WindowPresenceTest, AnyTitleIsItsOwnObjectAndTooLongOnesAreRefused) {
  // Slashes and dots in a title must not act as a path: the title neither leaves the objects
  // directory nor meets the object of plain Tarvex.
  AnnouncedWindow slashed(u"../Tarvex/x");
  ASSERT_TRUE(slashed.announced());
  EXPECT_TRUE(platform::windowExists(u"../Tarvex/x"));
  EXPECT_FALSE(platform::windowExists(u"Tarvex"));
  // One unit above the limit, counted in UTF-16 units and not in bytes or characters.
  const std::u16string tooLong(platform::WindowPresence::kMaxTitleUnits + 1, u'x');
  EXPECT_FALSE(AnnouncedWindow(tooLong.c_str()).announced());
  EXPECT_FALSE(AnnouncedWindow(u"").announced());
  // The C entry point answers a null title with null, so a caller can check the result alone.
  EXPECT_EQ(zem_announce_window(nullptr), nullptr);
}

TEST_F(WindowPresenceTest, CrashedCompanionHasNoWindow) {
  ::setenv("ZEMCOM_STANDIN_WINDOW", "Sorvane", 1);
  ::setenv("ZEMCOM_STANDIN_HOLD_MS", "20000", 1);
  auto companion = test::ChildProcess::start(ZEMCOM_STANDIN_COMPANION, {});
  ASSERT_TRUE(companion.waitForLine("announced", 5s));
  EXPECT_TRUE(platform::windowExists(u"Sorvane"));
  companion.kill(SIGKILL);
  // The signal works asynchronously; the look-up below is only meaningful once the process is
  // really gone.
  EXPECT_TRUE(companion.wait(5s).has_value());
  EXPECT_FALSE(platform::windowExists(u"Sorvane"));
}

}  // namespace
}  // namespace zemcom::launcher
