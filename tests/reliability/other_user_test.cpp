// Another user on the same machine tries to reach, plant or pre-create this user's objects.
// The test runs as root (as CI does) and does the other user's part in a child process that
// has dropped to uid/gid 65534. The runtime directory is made world-writable and sticky, as
// /tmp is, so that the other user can try to plant things in it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shared/instance.h"
#include "shared/named_objects.h"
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

}  // namespace
}  // namespace zemcom
