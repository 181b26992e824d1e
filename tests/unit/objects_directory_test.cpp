// Security of the objects directory and of the objects in it: nothing is followed, planted or
// shared with another user, and modes stay 0700 / 0600 whatever the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/objects_location.h"
#include "platform/platform.h"
#include "state/instance.h"
#include "state/object_names.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

// Each test lays out folders, files, links and modes below a folder of its own, then attaches an
// Instance or opens a namespace, and checks both the answer and what is left on disk. The objects
// directory does not exist when a test begins, so a test that plants something makes the directory
// first, with a mode that leaves one fault at a time to be refused. The location tests hand their
// paths to the rule as inputs instead of changing the environment, and compare the directory or
// the refusal text that comes back.
class ObjectsDirectoryTest : public test::IsolatedObjects {
 protected:
  std::string object(std::string_view name) const { return objectsDir() + "/" + std::string(name); }
  static mode_t modeOf(const std::string& path) {
    // lstat reports on a symlink itself rather than on its target, and the mask drops the file
    // type bits, leaving permissions that compare directly with 0700 or 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  // A dangling symlink counts as existing here, since lstat does not follow it; any failure of
  // lstat reads as absent.
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Some cases need a second user; the test runs them only as root, which can hand files over.
  static bool canActAsAnotherUser() { return ::geteuid() == 0; }
  // The value only has to differ from root's uid 0, because the cases that use it run as root
  // alone. It serves as the group id too.
  static constexpr uid_t kOtherUser = 65534;
};

// The umask belongs to the whole process, so the mask that umask() hands back is kept and
// restored; otherwise a mask of 0777 would spoil the files of later tests.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(ObjectsDirectoryTest, ModesAre0700And0600UnderAnyUmask) {
  // Mask 0 lets too wide a requested mode show. Mask 0777 strips every permission bit from a newly
  // created file or folder, so 0700 and 0600 can then only come from a mode set explicitly.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    // Files outlive their instance, so without this the second and third rounds would measure what
    // the first mask had created. It runs before the new mask takes effect.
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
  // The target is deliberately not created: an open with O_CREAT that followed the link would make
  // it, so its absence afterwards proves that the link was not followed.
  const std::string target = runtimeDir() + "/target";
  ASSERT_EQ(::symlink(target.c_str(), object(names::kStatusBlock).c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(target)) << "nothing was created through the link";
}

TEST_F(ObjectsDirectoryTest, SymlinkedDirectoryIsRefused) {
  const std::string real = runtimeDir() + "/elsewhere";
  // The target is a 0700 folder of the same user, so the link itself is the one ground for
  // refusal.
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), objectsDir().c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(real + "/" + std::string(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, DirectoryOpenToOthersIsRefused) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // chmod sets the mode exactly, whereas a mode given to mkdir is cut by the umask and might never
  // reach 0755.
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0755), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(object(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, PlantedFifoOrDirectoryOrWideModeIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // A plain blocking open of a FIFO sleeps until its other end is opened, so an attach that did so
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(object(names::kPaintStart).c_str(), 0600), 0);
  EXPECT_FALSE(Instance::attach());
  ASSERT_EQ(::unlink(object(names::kPaintStart).c_str()), 0);

  ASSERT_EQ(::mkdir(object(names::kPaintStart).c_str(), 0700), 0);
  EXPECT_FALSE(Instance::attach());
  ASSERT_EQ(::rmdir(object(names::kPaintStart).c_str()), 0);

  { std::ofstream(object(names::kPaintStart)) << "x"; }
  // The one-byte file would also be of the wrong size, but an unheld file of the wrong size is
  // made new when its mode is 0600; the refusal therefore comes from 0644.
  ASSERT_EQ(::chmod(object(names::kPaintStart).c_str(), 0644), 0);
  EXPECT_FALSE(Instance::attach());
}

TEST_F(ObjectsDirectoryTest, ObjectsOfAnotherUserAreRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's files";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  { std::ofstream(object(names::kStatusBlock)) << ""; }
  // With mode 0600 the owner is what sets this file apart. The chown comes last, once the file is
  // written and its mode set.
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  ASSERT_EQ(::chown(object(names::kStatusBlock).c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(Instance::attach());
  struct stat st {};
  // The size was 0 when planted, so a refusal that came only after the file had been sized or
  // filled would show here.
  ASSERT_EQ(::stat(object(names::kStatusBlock).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "the planted object was not written";
}

TEST_F(ObjectsDirectoryTest, DirectoryOfAnotherUserIsRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's directory";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // Root can enter the directory whoever owns it, and its mode is the right one, so only a
  // comparison of the owner can refuse it.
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
  // The stream creates the file with a mode that depends on the umask, commonly 0644, which would
  // be refused before the size mattered.
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  auto holder = Instance::attach();
  ASSERT_TRUE(holder) << "nobody held the truncated file, so it is made new";
  // A volume of -1 is what a newly set up block holds, so the planted bytes were replaced, not
  // taken over as state.
  EXPECT_EQ(holder->block().volume, -1);

  // The holder is still attached, so this file may not be replaced as the unheld one was: a new
  // file would separate the newcomer from the block the holder uses.
  ASSERT_EQ(::truncate(object(names::kStatusBlock).c_str(), 100), 0);
  EXPECT_FALSE(Instance::attach()) << "a held object of the wrong size is never mapped";
}

TEST_F(ObjectsDirectoryTest, ObjectExistsOnlyWhileHeld) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  EXPECT_FALSE(ns->objectExists(names::kStatusBlock));
  {
    // Instance and view both end with this scope, so the checks after it meet a file that nothing
    // holds any more.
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

// The location rule without XDG_RUNTIME_DIR, over folders of the test's own that stand for
// /run/user and the home folders.
class LocationRuleTest : public ObjectsDirectoryTest {
 protected:
  void SetUp() override {
    // The base class must run first, since every path below is built from runtimeDir().
    ObjectsDirectoryTest::SetUp();
    runUser = runtimeDir() + "/run-user";
    home = runtimeDir() + "/home";
    databaseHomePath = runtimeDir() + "/database-home";
    for (const std::string* folder : {&runUser, &home, &databaseHomePath}) {
      ASSERT_EQ(::mkdir(folder->c_str(), 0755), 0);
    }
    // Only the name is made here. The folder itself stays missing unless a case creates it, and
    // then the rule goes on to the home folder.
    ownRunUser = runUser + "/" + std::to_string(::geteuid());
    inputs.runtimeDir = nullptr;
    // The inputs keep bare pointers into the fixture's strings, so those strings must not change
    // or go away while the inputs are in use.
    inputs.home = home.c_str();
    inputs.uid = ::geteuid();
    inputs.runUserBase = runUser.c_str();
    databaseHomeOfTest = databaseHomePath.c_str();
    // The lambda captures nothing and so reaches the test's folder through a static member; it
    // ignores the uid and the buffer it is given.
    inputs.databaseHome = [](uid_t, char*, std::size_t) { return databaseHomeOfTest; };
  }
  void TearDown() override {
    // The static pointer outlives the fixture, while the string it points into is destroyed with
    // it.
    databaseHomeOfTest = nullptr;
    ObjectsDirectoryTest::TearDown();
  }

  // The objects directory the rule gives, or the reason it gives none.
  std::string opened() const {
    // Folding success and refusal into one string lets a case compare the whole outcome at once,
    // and a mismatch prints the reason. The namespace is dropped on return, so each call opens
    // afresh.
    auto ns = platform::linux_os::openObjectNamespace(inputs);
    return ns ? ns->describe() : "refused: " + std::string(ns.reason());
  }

  static inline const char* databaseHomeOfTest = nullptr;
  std::string runUser;
  std::string ownRunUser;
  std::string home;
  std::string databaseHomePath;
  platform::linux_os::LocationInputs inputs;
};

TEST_F(LocationRuleTest, RunUserFolderWhenItIsTheUsersOwnElseTheHomeFolder) {
  struct Case {
    const char* what;
    void (*make)(const std::string& ownRunUser, const std::string& scratch);
    bool usesRunUser;
  };
  const Case cases[] = {
      {"the user's own 0700 folder",
       [](const std::string& own, const std::string&) { ASSERT_EQ(::mkdir(own.c_str(), 0700), 0); },
       true},
      {"missing", [](const std::string&, const std::string&) {}, false},
      {"mode 0755",
       [](const std::string& own, const std::string&) {
         ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
       },
       false},
      {"a symlink to a 0700 folder",
       [](const std::string& own, const std::string& scratch) {
         ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(scratch.c_str(), own.c_str()), 0);
       },
       false},
      {"a file",
       [](const std::string& own, const std::string&) {
         // A failed open gives -1, on which close fails as well, so the one assertion covers both
         // calls.
         ASSERT_EQ(::close(::open(own.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700)), 0);
       },
       false},
  };
  const std::string scratch = runtimeDir() + "/scratch";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a folder, a symlink or a file at this path. The unlink removes
    // the last two, and its result is ignored because the path may already be gone.
    test::removeTree(ownRunUser);
    ::unlink(ownRunUser.c_str());
    test::removeTree(scratch);
    test::removeTree(home + "/.zemcom");
    c.make(ownRunUser, scratch);
    // For uid 1000 the choice is between run-user/1000/zemcom and home/.zemcom; the leading dot is
    // used only in a home folder.
    const std::string expected = c.usesRunUser ? ownRunUser + "/zemcom" : home + "/.zemcom";
    EXPECT_EQ(opened(), expected);
    // The first call had to create the directory; this one meets it already there and must accept
    // it.
    EXPECT_EQ(opened(), expected) << "a second peer finds the same directory";
    EXPECT_EQ(modeOf(expected), 0700U);
  }
}

TEST_F(LocationRuleTest, HomeFromTheEnvironmentOrElseFromTheUserDatabase) {
  struct Case {
    const char* what;
    std::string homeValue;  // "" leaves HOME unset
    mode_t homeMode;
    std::string expected;
  };
  // A $HOME that fails a check does not end the search: the five cases after the first all land in
  // the user database's folder.
  const Case cases[] = {
      {"$HOME", home, 0755, home + "/.zemcom"},
      {"$HOME unset", "", 0755, databaseHomePath + "/.zemcom"},
      {"$HOME relative", "relative/home", 0755, databaseHomePath + "/.zemcom"},
      {"$HOME writable by others", home, 0777, databaseHomePath + "/.zemcom"},
      {"$HOME writable by the group", home, 0775, databaseHomePath + "/.zemcom"},
      {"$HOME missing", home + "/missing", 0755, databaseHomePath + "/.zemcom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::removeTree(home + "/.zemcom");
    test::removeTree(databaseHomePath + "/.zemcom");
    // The mode is set in every round, which also undoes the 0777 and 0775 of earlier ones.
    ASSERT_EQ(::chmod(home.c_str(), c.homeMode), 0);
    inputs.home = c.homeValue.empty() ? nullptr : c.homeValue.c_str();
    EXPECT_EQ(opened(), c.expected);
  }
}

TEST_F(LocationRuleTest, ReasonNamesTheFailedCheckAndTheRuleInUse) {
  struct Case {
    const char* what;
    void (*make)(const std::string& objects, const std::string& scratch);
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a symlink",
       [](const std::string& objects, const std::string& scratch) {
         ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(scratch.c_str(), objects.c_str()), 0);
       },
       {"is a symlink"}},
      {"a file",
       [](const std::string& objects, const std::string&) {
         ASSERT_EQ(::close(::open(objects.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
       },
       {"is not a folder"}},
      {"mode open to others",
       [](const std::string& objects, const std::string&) {
         ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(objects.c_str(), 0750), 0);
       },
       {"has mode 0750, open to others (must be 0700)"}},
  };
  // The run-user folder is missing and $HOME qualifies, so the rule settles on this path. A bad
  // directory here is then refused, with no move on to the user database's home.
  const std::string objects = home + "/.zemcom";
  const std::string scratch = runtimeDir() + "/scratch";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::removeTree(objects);
    ::unlink(objects.c_str());
    test::removeTree(scratch);
    c.make(objects, scratch);
    const std::string said = opened();
    // These three parts are expected in every case: the path refused, the step of the rule that
    // chose it, and why the step before was passed over. Searching for parts leaves their order
    // free.
    for (const std::string& part :
         {"refused: objects directory " + objects, std::string("the home folder, from $HOME"),
          "XDG_RUNTIME_DIR is not set and " + ownRunUser + " does not exist"}) {
      EXPECT_NE(said.find(part), std::string::npos) << said << "\nlacks: " << part;
    }
    for (const std::string& part : c.said) {
      EXPECT_NE(said.find(part), std::string::npos) << said << "\nlacks: " << part;
    }
  }

  // No home qualifies: every step of the rule says why it was passed over.
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(databaseHomePath.c_str(), 0777), 0);
  const std::string said = opened();
  for (const std::string& part :
       {std::string("refused: no usable objects directory (location rule: the home folder)"),
        "$HOME " + home + " not used: is writable by group or others (mode 0777)",
        "home folder " + databaseHomePath + " (user database) not used"}) {
    EXPECT_NE(said.find(part), std::string::npos) << said << "\nlacks: " << part;
  }

  // Under XDG_RUNTIME_DIR the rule is that variable's.
  const std::string missing = runtimeDir() + "/no-such-runtime";
  // Both home folders are still at 0777 here, yet the exact text compared below mentions neither:
  // once this variable is set the rule does not fall back to them.
  inputs.runtimeDir = missing.c_str();
  EXPECT_EQ(opened(), "refused: runtime folder " + missing +
                          " (location rule: $XDG_RUNTIME_DIR): does not exist");
}

TEST_F(LocationRuleTest, OverlongPathsGiveAShortenedReasonAndNeverFail) {
  // One name of 3000 characters is beyond the 255 bytes that Linux file systems commonly allow, so
  // the folder cannot be there and the reason has to quote a very long path.
  const std::string deep = runtimeDir() + "/" + std::string(3000, 'x');
  inputs.runtimeDir = deep.c_str();
  auto ns = platform::linux_os::openObjectNamespace(inputs);
  ASSERT_FALSE(ns);
  // The reason fills its capacity exactly, so it was cut to fit. The next check shows that its
  // beginning, 15 characters long, is what was kept.
  EXPECT_EQ(ns.reason().size(), platform::ReasonText::kCapacity);
  EXPECT_EQ(ns.reason().substr(0, 15), "runtime folder ");
}

TEST_F(ObjectsDirectoryTest, ObjectStateTellsALeftOverFileFromAHeldObject) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  using State = platform::ObjectNamespace::ObjectState;
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::absent);
  { auto instance = Instance::attach(); }
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::leftOver) << "its file stays behind";
  auto instance = Instance::attach();
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::held);
  // The directory is there because attaching made it. A FIFO under an object's name is neither
  // absent nor left over, and asking about it must not block.
  ASSERT_EQ(::mkfifo(object("planted").c_str(), 0600), 0);
  EXPECT_EQ(ns->objectState("planted"), State::unusable);
}

}  // namespace
}  // namespace zemcom
