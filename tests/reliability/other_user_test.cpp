// Another user on the same machine tries to reach, plant or pre-create this user's objects.
// The test runs as root (as CI does) and does the other user's part in a child process that
// has dropped to uid/gid 65534. The runtime directory is made world-writable and sticky, as
// /tmp is, so that the other user can try to plant things in it. Without XDG_RUNTIME_DIR the
// library's own location rule is tried against the real /dev/shm and /run/user, each a fresh
// tmpfs in a child process with mounts of its own.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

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
    ASSERT_EQ(::chmod(runtimeDir().c_str(), 01777), 0);
  }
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

TEST_F(OtherUserTest, PreCreatedOrPlantedObjectsDirectoryIsRefused) {
  struct Plant {
    const char* what;
    std::function<bool(const std::string&)> make;
  };
  const std::string decoy = runtimeDir() + "/decoy";
  const Plant plants[] = {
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
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_TRUE(asOtherUser([&] { return plant.make(objectsDir()); }));
    EXPECT_FALSE(Instance::attach());
    EXPECT_FALSE(exists(decoy + "/" + std::string(names::kStatusBlock))) << "nothing followed";
    struct stat st {};
    ASSERT_EQ(::lstat(objectsDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser) << "the plant was left as it was";
    test::removeTree(objectsDir());
    test::removeTree(decoy);
  }
}

// The real location rule without XDG_RUNTIME_DIR: whatever the other user creates in /dev/shm,
// /run/user or anywhere else it may write, the victim's library loads, works and reads nothing
// of the other user's.
TEST_F(OtherUserTest, WithoutRuntimeDirNothingTheOtherUserCreatesAnywhereSwitchesTheLibraryOff) {
  const std::string home = runtimeDir() + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    std::string why;
    if (!test::enterPrivateMounts(true, why)) report.skip(why);
    struct stat st {};
    const bool runUserExists = ::stat("/run/user", &st) == 0;
    if (!test::mountTmpfs("/dev/shm", "mode=1777,size=1m") ||
        !(runUserExists
              ? test::mountTmpfs("/run/user", "mode=0755")
              : test::mountTmpfs("/run", "mode=0755") && ::mkdir("/run/user", 0755) == 0)) {
      report.skip(std::string("cannot mount a private /dev/shm and /run/user: ") +
                  std::strerror(errno));
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("HOME", home.c_str(), 1);
    const std::string own = "/dev/shm/zemcom-" + std::to_string(::geteuid());

    struct Plant {
      const char* what;
      std::function<bool()> make;
    };
    // Every earlier place of a user's objects, and the runtime folders, as the other user
    // would take them first: a folder holding a planted block, a link, a file; /dev/shm full.
    const Plant plants[] = {
        {"a folder of its own with a planted block",
         [&] {
           if (::mkdir(own.c_str(), 0777) != 0 || ::chmod(own.c_str(), 0777) != 0) return false;
           const int fd = ::open((own + "/zemdllmemfilemap").c_str(), O_CREAT | O_RDWR, 0666);
           StatusBlock planted{};
           planted.volume = 4242;
           return fd >= 0 && ::write(fd, &planted, sizeof planted) == sizeof planted;
         }},
        {"a link to a folder of its own",
         [&] {
           return ::mkdir("/dev/shm/decoy", 0777) == 0 &&
                  ::symlink("/dev/shm/decoy", own.c_str()) == 0;
         }},
        {"a file", [&] { return ::creat(own.c_str(), 0666) >= 0; }},
        {"/dev/shm filled up",
         [&] {
           const int fd = ::open("/dev/shm/filler", O_CREAT | O_WRONLY, 0666);
           char page[4096] = {};
           while (::write(fd, page, sizeof page) == sizeof page) {
           }
           return fd >= 0;
         }},
    };
    for (const Plant& plant : plants) {
      test::removeTree(own);
      ::unlink(own.c_str());
      report.check(asOtherUser(plant.make), std::string("the other user plants ") + plant.what);
      // The places that the rule may take are closed to the other user.
      report.check(!asOtherUser([] { return ::mkdir("/run/user/0", 0777) == 0; }),
                   "the other user cannot make /run/user/0");
      report.check(!asOtherUser([&] { return ::mkdir((home + "/.zemcom").c_str(), 0777) == 0; }),
                   "the other user cannot make the objects directory in the home folder");

      auto victim = Instance::attach();
      report.check(victim != nullptr, std::string("the victim loads after ") + plant.what);
      if (!victim) continue;
      report.check(loadShared(victim->block().volume) == -1,
                   std::string("the victim's block is its own after ") + plant.what);
      storeShared(victim->block().volume, std::int32_t{5});
      auto peer = Instance::attach();
      report.check(peer != nullptr && loadShared(peer->block().volume) == 5,
                   "a second process of the victim meets the first");
      auto ns = platform::ObjectNamespace::openDefault();
      report.check(ns && ns->describe() == home + "/.zemcom", "the objects lie in the home folder");
    }

    // With /run/user/<uid> made by the login manager, that is where the objects go.
    report.check(::mkdir("/run/user/0", 0700) == 0, "the login manager makes /run/user/0");
    auto victim = Instance::attach();
    report.check(victim != nullptr && loadShared(victim->block().volume) == -1,
                 "the victim loads under /run/user/0");
    auto ns = platform::ObjectNamespace::openDefault();
    report.check(ns && ns->describe() == "/run/user/0/zemcom", "the objects lie in /run/user/0");
    report.check(!asOtherUser([] { return ::creat("/run/user/0/zemcom/x", 0666) >= 0; }),
                 "the other user cannot plant in /run/user/0");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures;
}

}  // namespace
}  // namespace zemcom
