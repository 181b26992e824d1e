// Security of the objects directory and of the objects in it: nothing is followed, planted or
// shared with another user, and modes stay 0700 / 0600 whatever the umask.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/object_memory.h"
#include "platform/linux/objects_location.h"
#include "platform/platform.h"
#include "state/instance.h"
#include "state/object_names.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

// The tests share one pattern: put something at a path under objectsDir() or testDir(), call
// Instance::attach() or a platform open, then check the result and what the file system holds
// afterwards. The helpers work on plain paths with system calls, so the checks do not depend on
// the library under test.
class ObjectsDirectoryTest : public test::IsolatedObjects {
 protected:
  std::string object(std::string_view name) const { return objectsDir() + "/" + std::string(name); }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat reports a link itself, not its target. If the call fails, the zeroed st makes the
    // result 0, which matches none of the modes the tests expect.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  // True for a dangling link too, since lstat does not follow it. Every lstat error counts as
  // absent, not just a missing name.
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // A folder of exactly this mode, whatever the umask.
  static void makeFolder(const std::string& path, mode_t mode) {
    // mkdir's mode is cut by the umask and chmod's is not: under umask 022 a plain mkdir with 0777
    // would give 0755. A failed ASSERT leaves only this helper, and the caller carries on.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  // Some cases need a second user; the test runs them only as root, which can hand files over.
  static bool canActAsAnotherUser() { return ::geteuid() == 0; }
  // Serves as both owner and group in chown, which takes plain numbers and needs no such account.
  // It must differ from the effective uid, which is 0 wherever the fixture's tests use it.
  static constexpr uid_t kOtherUser = 65534;
};

// The umask belongs to the whole process, so it is put back in the destructor. That also covers a
// test body that returns early through a failed ASSERT.
class UmaskScope {
 public:
  // umask returns the mask it replaces, so one call both sets the new value and saves the old one.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(ObjectsDirectoryTest, ModesAre0700And0600UnderAnyUmask) {
  // Mask 0 would let a too generous creation mode show, and 0777 would strip every bit from a mode
  // passed only to the creating call, leaving 0000 instead of 0700 or 0600.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    // Each round starts without a directory, so the modes seen come from creation under this
    // round's mask. The previous round's instance is already gone, because it lives inside the
    // loop body.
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
  const std::string target = testDir() + "/target";
  // The target does not exist, so an open that creates and follows the link would make it. The
  // exists(target) check below would then catch that even if attach() failed for some other
  // reason.
  ASSERT_EQ(::symlink(target.c_str(), object(names::kStatusBlock).c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(target)) << "nothing was created through the link";
}

TEST_F(ObjectsDirectoryTest, SymlinkedDirectoryIsRefused) {
  const std::string real = testDir() + "/elsewhere";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  // The target is a 0700 folder made by this same user, so the link is the only thing left to
  // object to.
  ASSERT_EQ(::symlink(real.c_str(), objectsDir().c_str()), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(real + "/" + std::string(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, DirectoryOpenToOthersIsRefused) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // 0755 gives others no right to write, only to list and enter, and that is already enough for a
  // refusal.
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0755), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(object(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, PlantedFifoOrDirectoryOrWideModeIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // Opening a FIFO can wait until somebody opens its other end, so a blocking open would show up
  // here as a test that hangs. Mode and owner are right, which leaves the file type as the reason.
  ASSERT_EQ(::mkfifo(object(names::kPaintStart).c_str(), 0600), 0);
  EXPECT_FALSE(Instance::attach());
  ASSERT_EQ(::unlink(object(names::kPaintStart).c_str()), 0);

  ASSERT_EQ(::mkdir(object(names::kPaintStart).c_str(), 0700), 0);
  EXPECT_FALSE(Instance::attach());
  // The three plants use the same name, so each is removed before the next. rmdir works only on an
  // empty folder, so it also shows that attach() put nothing inside.
  ASSERT_EQ(::rmdir(object(names::kPaintStart).c_str()), 0);

  { std::ofstream(object(names::kPaintStart)) << "x"; }
  // A regular file of this user, so it gets past the type and owner rules, but its mode is wider
  // than 0600.
  ASSERT_EQ(::chmod(object(names::kPaintStart).c_str(), 0644), 0);
  EXPECT_FALSE(Instance::attach());
}

TEST_F(ObjectsDirectoryTest, ObjectsOfAnotherUserAreRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's files";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  { std::ofstream(object(names::kStatusBlock)) << ""; }
  // The mode is made right so that it cannot be the cause of the refusal. Root may open the file
  // whatever its owner and mode, so the kernel's permission check would not stop attach() either.
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  ASSERT_EQ(::chown(object(names::kStatusBlock).c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(Instance::attach());
  struct stat st {};
  ASSERT_EQ(::stat(object(names::kStatusBlock).c_str(), &st), 0);
  // The file was planted empty. If attach() had taken it over and sized it for the status block,
  // the length would no longer be 0.
  EXPECT_EQ(st.st_size, 0) << "the planted object was not written";
}

TEST_F(ObjectsDirectoryTest, DirectoryOfAnotherUserIsRefused) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to create another user's directory";
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  // The mode stays 0700 and only the owner changes. Root can still enter the folder, so the
  // refusal has to come from an explicit look at the owner.
  ASSERT_EQ(::chown(objectsDir().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(Instance::attach());
  EXPECT_FALSE(exists(object(names::kStatusBlock)));
}

TEST_F(ObjectsDirectoryTest, UnheldObjectOfWrongSizeIsRecreatedButHeldOneIsRefused) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  {
    std::ofstream planted(object(names::kStatusBlock));
    // Five bytes, and the stream closes at the end of the block, so no process has the file open
    // when attach() finds it.
    planted << "short";
  }
  ASSERT_EQ(::chmod(object(names::kStatusBlock).c_str(), 0600), 0);
  auto holder = Instance::attach();
  ASSERT_TRUE(holder) << "nobody held the truncated file, so it is made new";
  // A volume of -1 is what a newly made block holds, so the planted bytes were not kept as its
  // content.
  EXPECT_EQ(holder->block().volume, -1);

  // The holder is still alive, so this time the file may not be made anew under it. Touching a
  // mapped page that lies wholly past the end of its file raises SIGBUS, which is why the size has
  // to be checked before mapping.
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
    // A second, read-only mapping of the same file. It sees the -1 that attach() put there, which
    // shows that both look at the same memory. It is declared after the instance and so is
    // released before it.
    auto view = platform::SharedMapping::openExistingReadOnly(*ns, names::kStatusBlock,
                                                              sizeof(StatusBlock));
    ASSERT_TRUE(view);
    EXPECT_EQ(static_cast<const StatusBlock*>(view->address())->volume, -1);
  }
  // Both holders ended with the block above but the file remains, so existence cannot be judged by
  // the file name alone.
  EXPECT_FALSE(ns->objectExists(names::kStatusBlock)) << "a file left behind is not an object";
  EXPECT_FALSE(
      platform::SharedMapping::openExistingReadOnly(*ns, names::kStatusBlock, sizeof(StatusBlock)));
}

// The location rule over folders of the test's own: one that stands for the user's home folder
// in the user database, and the explicit place of ZEMCOM_OBJECTS_DIR. The environment is no
// input of the rule at all ($HOME, $XDG_RUNTIME_DIR and /run/user are not looked at), so that
// every process of the user meets every other (LocationRuleProcessTest shows it across
// processes, logins and environments).
class LocationRuleTest : public ObjectsDirectoryTest {
 protected:
  // Groups that hold nobody but the user, as the test says.
  class TestGroups final : public platform::linux_os::GroupMembers {
   public:
    // The uid is ignored. A group not listed in onlyUser counts as shared with other users, so a
    // test has to name the groups it wants accepted.
    bool holdsOnlyUser(gid_t group, uid_t) const override { return onlyUser.count(group) != 0; }
    std::set<gid_t> onlyUser;
  };

  void SetUp() override {
    ObjectsDirectoryTest::SetUp();
    home = testDir() + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    // Null means that no explicit place is set, so the rule turns to the user database. Tests of
    // the explicit place fill this in.
    inputs.objectsDir = nullptr;
    inputs.uid = ::geteuid();
    // A borrowed pointer: the string behind it must stay alive and unchanged for as long as
    // opened() may be called.
    databaseHomeOfTest = home.c_str();
    // The lambda captures nothing, so it reads the home through a static member. It ignores the
    // buffer it is offered and returns the pointer directly; null stands for a user without a
    // home.
    inputs.databaseHome = [](uid_t, char*, std::size_t) { return databaseHomeOfTest; };
    inputs.groups = &groups;
  }
  void TearDown() override {
    // The static outlives the fixture object, so it is cleared before the string it points into is
    // destroyed.
    databaseHomeOfTest = nullptr;
    ObjectsDirectoryTest::TearDown();
  }

  // The objects directory the rule gives, or the reason it gives none.
  std::string opened() const {
    // Opens afresh on each call and lets go on return, so a test can change inputs or the folders
    // and simply ask again. Success gives the directory's path and failure the prefix "refused: "
    // with the reason, so one string carries either result.
    auto ns = platform::linux_os::openObjectNamespace(inputs);
    return ns ? ns->describe() : "refused: " + std::string(ns.reason());
  }
  static void expectSays(const std::string& said, const std::vector<std::string>& parts) {
    // Parts may appear in any order, and each missing one is reported separately with the full
    // text.
    for (const std::string& part : parts) {
      EXPECT_NE(said.find(part), std::string::npos) << said << "\nlacks: " << part;
    }
  }

  static inline const char* databaseHomeOfTest = nullptr;
  std::string home;
  TestGroups groups;
  platform::linux_os::LocationInputs inputs;
};

TEST_F(LocationRuleTest, HomeFolderOfTheUserDatabaseHoldsTheObjects) {
  EXPECT_EQ(opened(), home + "/.zemcom");
  // The first call had to create the directory; this one meets an existing directory and must
  // accept it.
  EXPECT_EQ(opened(), home + "/.zemcom") << "a second peer finds the same directory";
  EXPECT_EQ(modeOf(home + "/.zemcom"), 0700U);

  databaseHomeOfTest = nullptr;
  expectSays(opened(), {"refused: home folder",
                        "(location rule: the home folder of uid " + std::to_string(::geteuid()) +
                            " in the user database): the user database gives none"});
  // A relative path would mean a different folder in each process, depending on its working
  // directory.
  databaseHomeOfTest = "relative/home";
  expectSays(opened(), {"relative/home", "is not an absolute path"});
}

// Every folder that could hold the objects directory, or lies above it, as another user could
// make it or as a careless install leaves it: refused exactly when somebody else could take or
// change the name, each refusal naming the folder and the check.
TEST_F(LocationRuleTest, FolderThatHoldsItAndEveryFolderAboveItMustBeClosedToOthers) {
  struct Case {
    const char* what;
    // Makes the home folder of the case at `home`, with `scratch` free to use beside it.
    void (*make)(const std::string& home, const std::string& scratch);
    // Set where the case gives a folder or link to another owner or to an arbitrary group, which
    // needs root.
    bool rootOnly;
    std::string refused;  // empty: the home folder holds the objects
  };
  const Case cases[] = {
      {"mode 0755", [](const std::string& h, const std::string&) { makeFolder(h, 0755); }, false,
       ""},
      {"mode 0700", [](const std::string& h, const std::string&) { makeFolder(h, 0700); }, false,
       ""},
      {"writable by a group that holds only the user (gid 4242)",
       [](const std::string& h, const std::string&) {
         makeFolder(h, 0775);
         // 4242 is the one group listed in onlyUser below, so write permission for it lets in
         // nobody else. The next case differs only in the group number.
         ASSERT_EQ(::chown(h.c_str(), ::geteuid(), 4242), 0);
       },
       true, ""},
      {"writable by a group that holds other users (gid 4343)",
       [](const std::string& h, const std::string&) {
         makeFolder(h, 0775);
         ASSERT_EQ(::chown(h.c_str(), ::geteuid(), 4343), 0);
       },
       true, "is writable by its group (gid 4343, which holds other users; mode 0775)"},
      {"writable by others", [](const std::string& h, const std::string&) { makeFolder(h, 0777); },
       false, "is writable by others (mode 0777)"},
      {"sticky and writable by all, of the user's own",
       [](const std::string& h, const std::string&) { makeFolder(h, 01777); }, false,
       "is writable by others (mode 1777)"},
      {"sticky and writable by all, of root's (as /tmp): anybody could take the name first",
       [](const std::string& h, const std::string&) {
         // The sticky bit stops others from removing or renaming entries they do not own, but not
         // from creating new ones. Since .zemcom would be made directly in this folder, another
         // user could create that name first.
         makeFolder(h, 01777);
         ASSERT_EQ(::chown(h.c_str(), 0, 0), 0);
       },
       true, "is writable by others (mode 1777)"},
      {"of another user",
       [](const std::string& h, const std::string&) {
         makeFolder(h, 0755);
         ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0);
       },
       true, "is owned by uid 65534, neither this user nor root"},
      {"a link of the user's own to a closed folder",
       [](const std::string& h, const std::string& scratch) {
         // The link and the folder it leads to both belong to this user and the folder is closed,
         // so going through a link is accepted here, unlike for the objects directory itself.
         makeFolder(scratch, 0755);
         ASSERT_EQ(::symlink(scratch.c_str(), h.c_str()), 0);
       },
       false, ""},
      {"a link of another user's to a closed folder",
       [](const std::string& h, const std::string& scratch) {
         makeFolder(scratch, 0755);
         ASSERT_EQ(::symlink(scratch.c_str(), h.c_str()), 0);
         // lchown changes the link and not its target. The target stays closed and owned by this
         // user, so the link's owner alone decides: that user could point it elsewhere.
         ASSERT_EQ(::lchown(h.c_str(), 65534, 65534), 0);
       },
       true, "is a link owned by uid 65534, neither this user nor root"},
      {"inside a folder writable by others",
       [](const std::string& h, const std::string& scratch) {
         // The inner folder is fine by itself, but anyone who can write to its parent can rename
         // it away and put another in its place. The expected reason therefore names the parent.
         makeFolder(scratch, 0777);
         makeFolder(scratch + "/inner", 0755);
         ASSERT_EQ(::symlink((scratch + "/inner").c_str(), h.c_str()), 0);
       },
       false, "/scratch is writable by others (mode 0777)"},
      {"inside a sticky folder of root's (as /tmp/<user>)",
       [](const std::string& h, const std::string& scratch) {
         // Accepted, unlike the sticky home folder above: here `inner` already exists and belongs
         // to this user, so the sticky bit keeps others from replacing it, and .zemcom is made
         // inside `inner`, where they cannot write.
         makeFolder(scratch, 01777);
         ASSERT_EQ(::chown(scratch.c_str(), 0, 0), 0);
         makeFolder(scratch + "/inner", 0755);
         ASSERT_EQ(::symlink((scratch + "/inner").c_str(), h.c_str()), 0);
       },
       true, ""},
      {"missing", [](const std::string&, const std::string&) {}, false, "does not exist"},
  };
  groups.onlyUser = {4242};
  const std::string scratch = testDir() + "/scratch";
  const std::string caseHome = testDir() + "/case-home";
  // Replaces the home set in SetUp, which stays unused here. caseHome lives to the end of the
  // test, so the pointer holds for every case.
  databaseHomeOfTest = caseHome.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves on to the next case instead of skipping the test, so the cases that need no root still
    // run for ordinary users.
    if (c.rootOnly && ::geteuid() != 0) continue;
    for (const std::string& path : {caseHome, scratch}) {
      // The previous case may have left a folder, a link or nothing at either path. The unlink
      // after this takes away a link that is still there, and its result is ignored because the
      // path is usually gone already.
      test::removeTree(path);
      ::unlink(path.c_str());
    }
    c.make(caseHome, scratch);
    const std::string said = opened();
    if (c.refused.empty()) {
      // rfind with position 0 can match only at the start, so this asks whether the text begins
      // with "refused".
      EXPECT_EQ(said.rfind("refused", 0), std::string::npos) << said;
      // Only the ending is compared, so the test does not settle whether a linked home is
      // described by the link or by its target.
      EXPECT_TRUE(said.ends_with("/.zemcom")) << said;
    } else {
      expectSays(said, {"refused: home folder " + caseHome, c.refused});
    }
  }
}

TEST_F(LocationRuleTest, ExplicitPlaceNamesTheObjectsDirectoryAndIsJudgedLikeTheHome) {
  const std::string place = testDir() + "/place";
  makeFolder(place, 0700);
  const std::string objects = place + "/objects";
  inputs.objectsDir = objects.c_str();
  EXPECT_EQ(opened(), objects);
  EXPECT_EQ(modeOf(objects), 0700U);
  EXPECT_FALSE(exists(home + "/.zemcom")) << "the home folder is not looked at";
  // Trailing slashes do not count: "objects//" must give the same directory and the same
  // description as "objects".
  const std::string trailing = objects + "//";
  inputs.objectsDir = trailing.c_str();
  EXPECT_EQ(opened(), objects);

  struct Case {
    // Borrowed text. inOpen and inMissing are declared before the table so that they outlive it.
    const char* value;
    std::string said;
  };
  const std::string open = testDir() + "/open";
  // The folder belongs to whoever runs the test, so this case needs no root, and the sticky bit
  // does not excuse write access for others.
  makeFolder(open, 01777);
  const std::string inOpen = open + "/objects";
  const std::string inMissing = testDir() + "/missing/objects";
  const Case cases[] = {
      {"relative/objects",
       "objects directory relative/objects (location rule: "
       "ZEMCOM_OBJECTS_DIR): is not an absolute path"},
      {"/", "objects directory / (location rule: ZEMCOM_OBJECTS_DIR): names no folder of its own"},
      {inOpen.c_str(), "folder " + open +
                           " (location rule: ZEMCOM_OBJECTS_DIR): is writable by "
                           "others (mode 1777)"},
      {inMissing.c_str(), testDir() + "/missing does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    inputs.objectsDir = c.value;
    expectSays(opened(), {"refused: ", c.said});
  }
  // The folder is judged before anything is created, so a refusal leaves no directory behind.
  EXPECT_FALSE(exists(inOpen)) << "nothing is made in a folder that others may write";
}

TEST_F(LocationRuleTest, ReasonNamesTheFailedCheckAndTheRuleInUse) {
  struct Case {
    const char* what;
    void (*make)(const std::string& objects, const std::string& scratch);
    std::string said;
  };
  const Case cases[] = {
      {"a symlink",
       [](const std::string& objects, const std::string& scratch) {
         ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(scratch.c_str(), objects.c_str()), 0);
       },
       "is a symlink"},
      {"a file",
       [](const std::string& objects, const std::string&) {
         // One check covers both calls: if open fails it gives -1, and closing -1 fails as well.
         ASSERT_EQ(::close(::open(objects.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
       },
       "is not a folder"},
      {"mode open to others",
       [](const std::string& objects, const std::string&) {
         ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(objects.c_str(), 0750), 0);
       },
       "has mode 0750, open to others (must be 0700)"},
  };
  const std::string objects = home + "/.zemcom";
  const std::string scratch = testDir() + "/scratch";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::removeTree(objects);
    ::unlink(objects.c_str());
    test::removeTree(scratch);
    c.make(objects, scratch);
    // The check's text is joined directly to the rule's closing bracket, so the test also fixes
    // their order: the objects directory, then the rule, then what was wrong.
    expectSays(opened(), {"refused: objects directory " + objects,
                          "(location rule: the home folder of uid " + std::to_string(::geteuid()) +
                              " in the user database): " + c.said});
  }
}

TEST_F(LocationRuleTest, OverlongPathsGiveAShortenedReasonAndNeverFail) {
  // A single name of 3000 characters is far longer than common Linux file systems allow (255), and
  // the full path would not fit in the reason text either.
  const std::string deep = testDir() + "/" + std::string(3000, 'x') + "/objects";
  inputs.objectsDir = deep.c_str();
  auto ns = platform::linux_os::openObjectNamespace(inputs);
  ASSERT_FALSE(ns);
  // The reason is filled exactly to its capacity, so the long text was cut and not dropped. The
  // next check shows that its beginning is the part that is kept.
  EXPECT_EQ(ns.reason().size(), platform::ReasonText::kCapacity);
  EXPECT_EQ(ns.reason().substr(0, 7), "folder ");
}

TEST_F(ObjectsDirectoryTest, ObjectStateTellsALeftOverFileFromAHeldObject) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  using State = platform::ObjectNamespace::ObjectState;
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::absent);
  { auto instance = Instance::attach(); }
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::leftOver) << "its file stays behind";
  // Named, unlike the temporary one above, so that it still holds the object when the state is
  // read.
  auto instance = Instance::attach();
  EXPECT_EQ(ns->objectState(names::kStatusBlock), State::held);
  ASSERT_EQ(::mkfifo(object("planted").c_str(), 0600), 0);
  // A FIFO can never be an object file, so the name is reported neither as absent nor as left
  // over.
  EXPECT_EQ(ns->objectState("planted"), State::unusable);
}

// Each open says which part of the object-file rule its file broke, named by the failing step
// itself: every kind of object, and the read-only view that the inspector takes.
TEST_F(ObjectsDirectoryTest, RefusedOpensSayWhichRuleTheFileBroke) {
  using Open = std::function<std::string(const platform::ObjectNamespace&)>;
  // Takes the result by value, so whatever was opened is released on return and only the text
  // stays. An open that succeeds therefore leaves no holder for the next one to meet.
  auto reasonOf = [](auto opening) {
    return opening ? std::string("opened") : std::string(opening.reason());
  };
  const Open event = [&](const auto& ns) { return reasonOf(platform::Event::open(ns, "obj")); };
  const Open mutex = [&](const auto& ns) {
    return reasonOf(platform::NamedMutex::open(ns, "obj"));
  };
  // The callback gets the new mapping's memory to fill in. These cases are about refusals, so it
  // leaves the content alone.
  auto nothing = [](void*) {};
  const Open mapping = [&](const auto& ns) {
    return reasonOf(platform::SharedMapping::open(ns, "obj", 128, nothing));
  };
  const Open fixedSize = [&](const auto& ns) {
    return reasonOf(platform::SharedMapping::openFixedSize(ns, "obj", 128, nothing));
  };
  const Open readOnly = [&](const auto& ns) {
    return reasonOf(platform::SharedMapping::openExistingReadOnly(ns, "obj", 128));
  };
  const std::string file = object("obj");
  auto plantFile = [&](mode_t mode, off_t size) {
    { std::ofstream planted(file); }
    // Brings the empty file to the wanted length, filled with zeros. chmod comes last because the
    // stream created the file with a mode that depends on the umask.
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    // The opens that must refuse this plant. The wrong size, the missing file and the unheld file
    // list only readOnly, since it never creates an object, while an opener that may create can
    // make an unheld one anew.
    std::vector<Open> opens;
    std::string said;
    bool needsAnotherUser = false;
  };
  const std::vector<Case> cases = {
      {"a link",
       [&] { ASSERT_EQ(::symlink((testDir() + "/target").c_str(), file.c_str()), 0); },
       {event, mutex, mapping, fixedSize, readOnly},
       file + " is a symbolic link"},
      {"a folder",
       [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); },
       {event, mutex, mapping, fixedSize, readOnly},
       file + " is not a regular file"},
      {"a FIFO",
       [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       {event, mutex, mapping, fixedSize, readOnly},
       file + " is not a regular file"},
      {"another user's file",
       [&] {
         // Mode and size are what the opens want, so the owner is the only rule broken.
         plantFile(0600, 128);
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       },
       {event, mutex, mapping, fixedSize, readOnly},
       file + " belongs to user " + std::to_string(kOtherUser) + ", not to you",
       true},
      {"a file of a wider mode",
       [&] { plantFile(0644, 128); },
       {event, mutex, mapping, fixedSize, readOnly},
       file + " has mode 0644, not 0600"},
      {"a file of another size",
       [&] { plantFile(0600, 100); },
       {readOnly},
       file + " holds 100 bytes, not the object's 128"},
      {"no file", [] {}, {readOnly}, "no process holds obj (no file in " + objectsDir() + ")"},
      {"a file that nobody holds",
       [&] { plantFile(0600, 128); },
       {readOnly},
       "no process holds obj (its file in " + objectsDir() + " is left over)"},
  };
  // Comes before the first plant because it makes the objects directory that the planted files go
  // into; the test has no mkdir of its own for it.
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsAnotherUser && !canActAsAnotherUser()) continue;
    c.plant();
    // All opens run against one plant and must give the same reason, so a refusal may not remove,
    // resize or repair the file.
    for (const Open& open : c.opens) EXPECT_EQ(open(*ns), c.said);
    test::removeTree(file);
    ::unlink(file.c_str());
  }
}

TEST_F(ObjectsDirectoryTest, HeldObjectOfAnotherSizeIsRefusedWithBothSizes) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  auto nothing = [](void*) {};
  // Stays open to the end of the test. Without a holder, the file of 64 bytes would be a leftover
  // that the next open may replace, not a conflict.
  auto holder = platform::SharedMapping::open(*ns, "obj", 64, nothing);
  ASSERT_TRUE(holder) << holder.reason();
  auto other = platform::SharedMapping::open(*ns, "obj", 128, nothing);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.reason(), object("obj") + " holds 64 bytes, not the object's 128");
  auto view = platform::SharedMapping::openExistingReadOnly(*ns, "obj", 128);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.reason(), object("obj") + " holds 64 bytes, not the object's 128");
  // The same file with the size it really has: the size was the only thing in the way.
  EXPECT_TRUE(platform::SharedMapping::openExistingReadOnly(*ns, "obj", 64)) << "held, right size";
}

TEST_F(ObjectsDirectoryTest, InertReasonNamesTheFileAndTheRuleItBroke) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  { std::ofstream(object(names::kPaintStart)) << "x"; }
  ASSERT_EQ(::chmod(object(names::kPaintStart).c_str(), 0640), 0);
  // Raw memory of the right size and alignment, because the instance is built inside the caller's
  // storage and not on the heap.
  alignas(Instance) std::byte storage[sizeof(Instance)];
  // A refused object does not give null here, as a failed attach() gives an empty result. The
  // caller gets an instance that can say why it is inert.
  Instance* instance = Instance::createForProcess(storage, true);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->inertReason(), object(names::kPaintStart) + " has mode 0640, not 0600");
  // The storage is a plain byte array, so nothing would run the destructor by itself.
  instance->~Instance();
}

// An event's or a mutex's file begins with its format: a held file of another format, or of
// the layout before the format was written (no header), is refused with its reason and never
// used; once nobody holds it, the next open makes the object anew in this format.
TEST_F(ObjectsDirectoryTest, EventAndMutexFilesOfAnotherFormatAreRefusedWithTheirReason) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  struct Kind {
    const char* what;
    std::function<std::string()> open;  // "opened" or the reason
    // Keeps the object open until the pointer is dropped. The void type lets events and mutexes
    // share one table.
    std::function<std::shared_ptr<void>()> hold;
    std::uint32_t magic;
  };
  auto reasonOf = [](auto opening) {
    return opening ? std::string("opened") : std::string(opening.reason());
  };
  // Moves the opened object into a shared_ptr of its real type, which still runs the right
  // destructor after the conversion to void. A lambda that returns a value cannot use ASSERT, so
  // failure gives null and the caller checks it.
  auto held = [](auto opening) -> std::shared_ptr<void> {
    EXPECT_TRUE(opening) << opening.reason();
    if (!opening) return nullptr;
    return std::make_shared<std::decay_t<decltype(*opening)>>(std::move(*opening));
  };
  const Kind kinds[] = {
      {"event", [&] { return reasonOf(platform::Event::open(*ns, "obj")); },
       [&] { return held(platform::Event::open(*ns, "obj")); }, 0x5456455AU},
      {"mutex", [&] { return reasonOf(platform::NamedMutex::open(*ns, "obj")); },
       [&] { return held(platform::NamedMutex::open(*ns, "obj")); }, 0x58544D5AU},
  };
  // Writes one word of the file's header, as a process of another build would have.
  auto writeHeaderWord = [](const std::string& path, std::size_t index, std::uint32_t value) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // Overwrites four bytes in place: index 0 is the magic at offset 0, index 1 the version at
    // offset 4. The length does not change, so the size rule still passes and the format rule is
    // the one that answers.
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(index * sizeof value)),
              static_cast<ssize_t>(sizeof value));
    ::close(fd);
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const std::string file = object("obj");
    {
      // Must live through both refusals below, because an unheld file would be made anew instead
      // of being refused.
      const auto holder = kind.hold();
      ASSERT_TRUE(holder);
      writeHeaderWord(file, 0, 0x12345678U);
      EXPECT_EQ(kind.open(),
                file + " holds another format (magic 0x12345678, version 1), not this library's");
      // The right magic is put back first, so the version is the only word that differs in the
      // second refusal.
      writeHeaderWord(file, 0, kind.magic);
      writeHeaderWord(file, 1, 2);
      std::ostringstream magic;
      magic << std::hex << std::uppercase << kind.magic;
      EXPECT_EQ(kind.open(), file + " holds another format (magic 0x" + magic.str() +
                                 ", version 2), not this library's");
    }
    // The file still says version 2 from the step above, but its holder went with the block. The
    // object opened here is released at once, so the file is unheld again for what follows.
    EXPECT_EQ(kind.open(), "opened") << "nobody held it: made anew";

    // The layout before the header: the words alone, held by a process of that build.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file just made is the header plus the words, so taking off the header's size gives the
    // length of the older layout.
    const auto words =
        static_cast<std::size_t>(st.st_size) - platform::linux_os::kObjectFileHeaderSize;
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(words)), 0);
    const int oldHolder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldHolder, 0);
    // A shared lock on any descriptor is enough to count as a holder, even one opened read-only.
    // Without it the short file would be replaced and the open would succeed.
    ASSERT_EQ(::flock(oldHolder, LOCK_SH), 0);
    EXPECT_EQ(kind.open(), file + " holds " + std::to_string(words) + " bytes, not the object's " +
                               std::to_string(static_cast<std::size_t>(st.st_size)));
    ::close(oldHolder);
    // Both kinds use the name "obj", so the next one has to start without this file.
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
}

}  // namespace
}  // namespace zemcom
