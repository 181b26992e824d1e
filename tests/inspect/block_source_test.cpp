// The inspector's look at the live objects when the block or the record of participants is
// there but cannot be mapped: the look says why, in the words of the library's open that
// failed, and it lets go of a mapping whose file no open would accept any more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "block_source.h"
#include "state/instance.h"
#include "state/object_names.h"
#include "state/participants_layout.h"
#include "support/isolated_objects.h"

namespace zemcom::inspect {
namespace {

using platform::ObjectNamespace;

class BlockSourceTest : public test::IsolatedObjects {
 public:
  void TearDown() override {
    for (const int fd : held_) ::close(fd);
    IsolatedObjects::TearDown();
  }

  BlockSource source() {
    auto ns = ObjectNamespace::openDefault();
    EXPECT_TRUE(ns) << ns.reason();
    return BlockSource(std::move(*ns));
  }

  [[nodiscard]] std::string pathOf(std::string_view name) const {
    return objectsDir() + "/" + std::string(name);
  }

  // A file under the object's name, of `mode` and `size`, held as a process holds its object
  // (a shared lock for as long as the test runs).
  void plantHeldFile(std::string_view name, mode_t mode, off_t size) {
    const int fd = ::open(pathOf(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << pathOf(name);
    held_.push_back(fd);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  }

 private:
  std::vector<int> held_;
};

// Each way a file under the block's name breaks the rule for the objects' files, with what
// the library's open says of it.
TEST_F(BlockSourceTest, ABlockThatCannotBeMappedSaysWhy) {
  const std::string block = pathOf(names::kStatusBlock);
  const std::string size = std::to_string(sizeof(StatusBlock));
  struct Case {
    const char* name;
    void (*plant)(BlockSourceTest& test, const std::string& path);
    std::string reason;
  };
  std::vector<Case> cases = {
      {"open to the group and others",
       [](BlockSourceTest& test, const std::string&) {
         test.plantHeldFile(names::kStatusBlock, 0644, sizeof(StatusBlock));
       },
       block + " has mode 0644, not 0600"},
      {"another size, held",
       [](BlockSourceTest& test, const std::string&) {
         test.plantHeldFile(names::kStatusBlock, 0600, 100);
       },
       block + " holds 100 bytes, not the object's " + size},
      {"a symbolic link to a fit file",
       [](BlockSourceTest& test, const std::string& path) {
         test.plantHeldFile("elsewhere", 0600, sizeof(StatusBlock));
         ASSERT_EQ(::symlink(test.pathOf("elsewhere").c_str(), path.c_str()), 0);
       },
       block + " is a symbolic link"},
      {"a folder",
       [](BlockSourceTest&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       block + " is not a regular file"},
  };
  // Only root can give a file away.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file",
                     [](BlockSourceTest& test, const std::string& path) {
                       test.plantHeldFile(names::kStatusBlock, 0600, sizeof(StatusBlock));
                       ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                     },
                     block + " belongs to user 65534, not to you"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::removeTree(objectsDir());
    ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
    c.plant(*this, block);
    BlockSource look = source();
    const Observation seen = look.observe();
    EXPECT_FALSE(seen.block);
    EXPECT_EQ(seen.blockProblem, c.reason);
    EXPECT_TRUE(seen.participantsProblem.empty()) << seen.participantsProblem;
  }
}

// Nothing under the name, or a file that nobody holds, is no problem: no process uses the block.
TEST_F(BlockSourceTest, AnAbsentOrLeftOverBlockIsNoProblem) {
  BlockSource look = source();
  Observation seen = look.observe();
  EXPECT_FALSE(seen.block);
  EXPECT_EQ(seen.blockProblem, "");
  EXPECT_FALSE(seen.exists[0] || seen.leftOver[0] || seen.unusable[0]);

  const int fd = ::open(pathOf(names::kStatusBlock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 100), 0);  // whatever its size: the next open makes it new
  ::close(fd);
  seen = look.observe();
  EXPECT_FALSE(seen.block);
  EXPECT_EQ(seen.blockProblem, "");
  EXPECT_TRUE(seen.leftOver[0]);
}

// A block that was mapped and whose file then breaks the rule under its holder: the look lets
// go of it and says why; once the file is fit again, it reads the block and says nothing.
TEST_F(BlockSourceTest, AMappedBlockWhoseFileTurnsUnfitIsLetGoWithTheReason) {
  auto library = Instance::attach();
  ASSERT_TRUE(library);
  BlockSource look = source();
  Observation seen = look.observe();
  ASSERT_TRUE(seen.block);
  EXPECT_EQ(seen.blockProblem, "");
  EXPECT_TRUE(seen.exists[0]);

  const std::string block = pathOf(names::kStatusBlock);
  ASSERT_EQ(::chmod(block.c_str(), 0640), 0);
  seen = look.observe();
  EXPECT_FALSE(seen.block);
  EXPECT_EQ(seen.blockProblem, block + " has mode 0640, not 0600");
  EXPECT_TRUE(seen.unusable[0]);
  EXPECT_FALSE(seen.exists[0]);

  ASSERT_EQ(::chmod(block.c_str(), 0600), 0);
  seen = look.observe();
  EXPECT_TRUE(seen.block);
  EXPECT_EQ(seen.blockProblem, "");
  EXPECT_FALSE(seen.unusable[0]);
}

// The record of participants, the same way: who takes part is unknown, and the look says why.
TEST_F(BlockSourceTest, ARecordOfParticipantsThatCannotBeMappedSaysWhy) {
  BlockSource look = source();
  plantHeldFile(participants::kMappingName, 0600, 64);
  const Observation seen = look.observe();
  EXPECT_TRUE(seen.participants.empty());
  EXPECT_EQ(seen.participantsProblem, pathOf(participants::kMappingName) +
                                          " holds 64 bytes, not the object's " +
                                          std::to_string(participants::kMappingSize));
  EXPECT_EQ(seen.blockProblem, "");
}

}  // namespace
}  // namespace zemcom::inspect
