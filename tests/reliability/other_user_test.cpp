// Another user on the same machine tries to reach, plant or pre-create this user's objects.
// The test runs as root (as CI does) and does the other user's part in a child process that
// has dropped to uid/gid 65534. A folder of the test's, world-writable and sticky as /tmp is,
// lets the other user try to plant things. Without ZEMCOM_OBJECTS_DIR the library's own location
// rule is tried against the real home folder of the user database, /dev/shm, /run/user and /tmp,
// each a fresh tmpfs in a child process with mounts of its own.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "state/block_access.h"
#include "state/instance.h"
#include "state/object_names.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

constexpr uid_t kOtherUser = 65534;

class OtherUserTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    IsolatedObjects::SetUp();
    // The other user may pass through the test's folder (not write it) to reach `shared`.
    ASSERT_EQ(::chmod(testDir().c_str(), 0755), 0);
    shared = testDir() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  }
  // A folder that everybody may write, as /tmp.
  std::string shared;
  // Runs `attempt` as the other user; true when it exits 0.
  static bool asOtherUser(const std::function<bool()>& attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
        ::_exit(3);
      }
      ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::string object(std::string_view name) const { return objectsDir() + "/" + std::string(name); }
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
};

TEST_F(OtherUserTest, CannotOpenReadOrPlantInAnExistingObjectsDirectory) {
  auto owner = Instance::attach();
  ASSERT_TRUE(owner);
  const std::string block = object(names::kStatusBlock);
  EXPECT_FALSE(asOtherUser([&] { return ::open(block.c_str(), O_RDONLY) >= 0; }));
  EXPECT_FALSE(asOtherUser([&] { return ::open(objectsDir().c_str(), O_RDONLY) >= 0; }));
  EXPECT_FALSE(asOtherUser(
      [&] { return ::open(object("planted").c_str(), O_CREAT | O_WRONLY, 0666) >= 0; }));
  EXPECT_FALSE(asOtherUser([&] { return Instance::attach() != nullptr; }))
      << "the other user's library does not attach to this user's objects";
  EXPECT_FALSE(exists(object("planted")));
}

// An objects directory named in a folder that everybody may write is refused whatever the other
// user did there: so what the other user does decides nothing (before, a plant made the library
// inert, and no plant let it work).
TEST_F(OtherUserTest, ObjectsDirectoryInAFolderOthersMayWriteIsRefusedWhateverTheyPlant) {
  struct Plant {
    const char* what;
    std::function<bool(const std::string&)> make;
  };
  const std::string objects = shared + "/zemcom";
  const std::string decoy = shared + "/decoy";
  const Plant plants[] = {
      {"nothing", [](const std::string&) { return true; }},
      {"directory 0700", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"directory 0777",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0777) == 0 && ::chmod(p.c_str(), 0777) == 0;
       }},
      {"symlink to its own directory",
       [&](const std::string& p) {
         return ::mkdir(decoy.c_str(), 0777) == 0 && ::chmod(decoy.c_str(), 0777) == 0 &&
                ::symlink(decoy.c_str(), p.c_str()) == 0;
       }},
      {"file", [](const std::string& p) { return ::creat(p.c_str(), 0666) >= 0; }},
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
  };
  ASSERT_EQ(::setenv("ZEMCOM_OBJECTS_DIR", objects.c_str(), 1), 0);
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_TRUE(asOtherUser([&] { return plant.make(objects); }));
    const auto opening = platform::ObjectNamespace::openDefault();
    ASSERT_FALSE(opening);
    EXPECT_NE(opening.reason().find("folder " + shared +
                                    " (location rule: ZEMCOM_OBJECTS_DIR): "
                                    "is writable by others (mode 1777)"),
              std::string::npos)
        << opening.reason();
    EXPECT_FALSE(Instance::attach());
    EXPECT_FALSE(exists(decoy + "/" + std::string(names::kStatusBlock))) << "nothing followed";
    test::removeTree(objects);
    ::unlink(objects.c_str());
    test::removeTree(decoy);
  }
  // In a folder of the user's own, nothing of the other user's can be there, nor get there.
  ASSERT_EQ(::setenv("ZEMCOM_OBJECTS_DIR", objectsDir().c_str(), 1), 0);
  EXPECT_FALSE(asOtherUser([&] { return ::mkdir(objectsDir().c_str(), 0777) == 0; }));
  EXPECT_TRUE(Instance::attach());
}

// The real location rule without ZEMCOM_OBJECTS_DIR: the home folder of the user database, a
// fresh tmpfs here. Whatever the other user creates in /dev/shm, /run/user or /tmp, and
// whatever $XDG_RUNTIME_DIR and $HOME name (a folder every user may write, another user's
// folder, as su without -l leaves them), the victim's library loads, works, reads nothing of the
// other user's, and every process of the victim meets every other.
TEST_F(OtherUserTest,
       WithoutAnExplicitPlaceNothingTheOtherUserCreatesOrNamesSwitchesTheLibraryOff) {
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    std::string why;
    if (!test::enterPrivateMounts(true, why)) report.skip(why);
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
      report.skip("the user database gives root no home folder");
    }
    const std::string home = entry->pw_dir;
    struct stat st {};
    const bool runUserExists = ::stat("/run/user", &st) == 0;
    if (!test::mountTmpfs(home, "mode=0700") ||
        !test::mountTmpfs("/dev/shm", "mode=1777,size=1m") ||
        !test::mountTmpfs("/tmp", "mode=1777") ||
        !(runUserExists
              ? test::mountTmpfs("/run/user", "mode=0755")
              : test::mountTmpfs("/run", "mode=0755") && ::mkdir("/run/user", 0755) == 0)) {
      report.skip(std::string("cannot mount a private home, /dev/shm, /tmp and /run/user: ") +
                  std::strerror(errno));
    }
    ::unsetenv("ZEMCOM_OBJECTS_DIR");
    const std::string expected = home + "/.zemcom";

    struct Plant {
      const char* what;
      std::function<bool()> make;
      // The environment the victim then loads with: XDG_RUNTIME_DIR and HOME ("" unsets).
      const char* runtimeDir;
      const char* homeVariable;
    };
    // Every earlier place of a user's objects, and the folders the environment names, as the
    // other user would take them first or hand them over.
    const Plant plants[] = {
        {"a folder of its own with a planted block in /dev/shm",
         [] {
           const std::string own = "/dev/shm/zemcom-0";
           if (::mkdir(own.c_str(), 0777) != 0 || ::chmod(own.c_str(), 0777) != 0) return false;
           const int fd = ::open((own + "/zemdllmemfilemap").c_str(), O_CREAT | O_RDWR, 0666);
           StatusBlock planted{};
           planted.volume = 4242;
           return fd >= 0 && ::write(fd, &planted, sizeof planted) == sizeof planted;
         },
         "", ""},
        {"/dev/shm filled up",
         [] {
           const int fd = ::open("/dev/shm/filler", O_CREAT | O_WRONLY, 0666);
           char page[4096] = {};
           while (::write(fd, page, sizeof page) == sizeof page) {
           }
           return fd >= 0;
         },
         "", ""},
        {"/tmp/zemcom taken, and XDG_RUNTIME_DIR=/tmp",
         [] { return ::mkdir("/tmp/zemcom", 0777) == 0 && ::chmod("/tmp/zemcom", 0777) == 0; },
         "/tmp", "/tmp"},
        {"its own runtime folder, named in XDG_RUNTIME_DIR and HOME (su without -l)",
         [] { return ::mkdir("/tmp/other", 0700) == 0 && ::mkdir("/tmp/other/zemcom", 0700) == 0; },
         "/tmp/other", "/tmp/other"},
        {"nothing, and XDG_RUNTIME_DIR names a folder that does not exist", [] { return true; },
         "/run/user/0", ""},
    };
    for (const Plant& plant : plants) {
      report.check(asOtherUser(plant.make), std::string("the other user plants ") + plant.what);
      report.check(!asOtherUser([&] { return ::mkdir(expected.c_str(), 0777) == 0; }),
                   "the other user cannot make the objects directory in the home folder");
      for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", plant.runtimeDir},
                                        std::pair{"HOME", plant.homeVariable}}) {
        if (value[0] == '\0') {
          ::unsetenv(name);
        } else {
          ::setenv(name, value, 1);
        }
      }
      auto victim = Instance::attach();
      report.check(victim != nullptr, std::string("the victim loads after ") + plant.what);
      if (!victim) continue;
      report.check(loadShared(victim->block().volume) == -1,
                   std::string("the victim's block is its own after ") + plant.what);
      storeShared(victim->block().volume, std::int32_t{5});
      // A second process of the victim's with the other environment (a service beside a
      // session) meets the first.
      ::unsetenv("XDG_RUNTIME_DIR");
      ::setenv("HOME", home.c_str(), 1);
      auto peer = Instance::attach();
      report.check(
          peer != nullptr && loadShared(peer->block().volume) == 5,
          std::string("a second process of the victim meets the first after ") + plant.what);
      auto ns = platform::ObjectNamespace::openDefault();
      report.check(ns && ns->describe() == expected, "the objects lie in the home folder");
    }
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures;
}

}  // namespace
}  // namespace zemcom
