// Security of the objects directory and of the objects in it: nothing is followed, planted or
// shared with another user, and modes stay 0700 / 0600 whatever the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform.h"
#include "shared/instance.h"
#include "shared/named_objects.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

class ObjectsDirectoryTest : public test::IsolatedObjects {
 protected:
  std::string object(std::string_view name) const { return objectsDir() + "/" + std::string(name); }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Some cases need a second user; the test runs them only as root, which can hand files over.
  static bool canActAsAnotherUser() { return ::geteuid() == 0; }
  static constexpr uid_t kOtherUser = 65534;
};

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(ObjectsDirectoryTest, ModesAre0700And0600UnderAnyUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    test::removeTree(objectsDir());
    UmaskScope scope(mask);
    auto instance = Instance::attach();
    ASSERT_TRUE(instance) << "umask " << mask;
    EXPECT_EQ(modeOf(objectsDir()), 0700U);
    for (auto name : {names::kStatusBlock, names::kPaintStart, names::kListMutex}) {
      EXPECT_EQ(modeOf(object(name)), 0600U) << name;
    }
  }
}

TEST_F(ObjectsDirectoryTest, SymlinkedObjectIsRefusedAndNotFollowed) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  const std::string target = runtimeDir() + "/target";
  ASSERT_EQ(::symlink(target.c_str(), object(names::kStatusBlock).c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(target)) << "nothing was created through the link";
}

TEST_F(ObjectsDirectoryTest, SymlinkedDirectoryIsRefused) {
  const std::string real = runtimeDir() + "/elsewhere";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), objectsDir().c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(real + "/" + std::string(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, DirectoryOpenToOthersIsRefused) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0755), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(object(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, PlantedFifoOrDirectoryOrWideModeIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(object(names::kPaintStart).c_str(), 0600), 0);
  EXPECT_FALSE(Instance::attach());
  ASSERT_EQ(::unlink(object(names::kPaintStart).c_str()), 0);

  ASSERT_EQ(::mkdir(object(names::kPaintStart).c_str(), 0700), 0);
  EXPECT_FALSE(Instance::attach());
  ASSERT_EQ(::rmdir(object(names::kPaintStart).c_str()), 0);

  { std::ofstream(object(names::kPaintStart)) << "x"; }
  ASSERT_EQ(::chmod(object(names::kPaintStart).c_str(), 0644), 0);
  EXPECT_FALSE(Instance::attach());
}

TEST_F(ObjectsDirectoryTest, ObjectsOfAnotherUserAreRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's files";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  { std::ofstream(object(names::kStatusBlock)) << ""; }
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  ASSERT_EQ(::chown(object(names::kStatusBlock).c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(Instance::attach());
  struct stat st {};
  ASSERT_EQ(::stat(object(names::kStatusBlock).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "the planted object was not written";
}

TEST_F(ObjectsDirectoryTest, DirectoryOfAnotherUserIsRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's directory";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  ASSERT_EQ(::chown(objectsDir().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(object(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, UnheldObjectOfWrongSizeIsRecreatedButHeldOneIsRefused) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  {
    std::ofstream planted(object(names::kStatusBlock));
    planted << "short";
  }
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  auto holder = Instance::attach();
  ASSERT_TRUE(holder) << "nobody held the truncated file, so it is made new";
  EXPECT_EQ(holder->block().volume, -1);

  ASSERT_EQ(::truncate(object(names::kStatusBlock).c_str(), 100), 0);
  EXPECT_FALSE(Instance::attach()) << "a held object of the wrong size is never mapped";
}

TEST_F(ObjectsDirectoryTest, ObjectExistsOnlyWhileHeld) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  EXPECT_FALSE(ns->objectExists(names::kStatusBlock));
  {
    auto instance = Instance::attach();
    ASSERT_TRUE(instance);
    EXPECT_TRUE(ns->objectExists(names::kStatusBlock));
    auto view = platform::SharedMapping::openExistingReadOnly(*ns, names::kStatusBlock,
                                                              sizeof(StatusBlock));
    ASSERT_TRUE(view);
    EXPECT_EQ(static_cast<const StatusBlock*>(view->address())->volume, -1);
  }
  EXPECT_FALSE(ns->objectExists(names::kStatusBlock)) << "a file left behind is not an object";
  EXPECT_FALSE(
      platform::SharedMapping::openExistingReadOnly(*ns, names::kStatusBlock, sizeof(StatusBlock)));
}

}  // namespace
}  // namespace zemcom
