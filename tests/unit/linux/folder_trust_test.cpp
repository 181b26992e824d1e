// The trust rule itself (Linux): who may own an entry and who may write it, for crossing a
// folder, holding a name of ours, starting a program and following a link; the group that
// holds only the user; and the folders that the device's owner trusts, from the environment
// and from root's file, with everything at and below them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/folder_trust.h"
#include "support/isolated_objects.h"

namespace zemcom::platform::linux_os {
namespace {

// The entries judged in the first tests are made up in memory, so these ids need not exist on the
// machine that runs them.
constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr gid_t kOwnGroup = 1000;
// Only kOwnGroup counts as the user's private group in TestGroups; this one stands for a group
// with other members.
constexpr gid_t kSharedGroup = 100;

// Answers for the group database, so that the results do not depend on the users and groups of the
// machine.
class TestGroups final : public GroupMembers {
 public:
  bool holdsOnlyUser(gid_t group, uid_t uid) const override {
    // Both must match: group 1000 with uid 1000 is private, while group 100 with uid 1000, or
    // group 1000 with uid 1001, is not.
    return uid == kUser && group == kOwnGroup;
  }
};

// File type and permission bits share st_mode, so S_IFDIR with 01777 reads as a sticky folder open
// to all. What is not set here stays zero.
struct stat entry(mode_t type, mode_t mode, uid_t owner, gid_t group) {
  struct stat st {};
  st.st_mode = type | mode;
  st.st_uid = owner;
  st.st_gid = group;
  return st;
}

TEST(FolderTrustTest, OwnerAndWritersDecideForEachUse) {
  const TestGroups groups;
  const TrustRule rule(kUser, {"/media/card"}, groups);
  struct Case {
    const char* what;
    struct stat st;
    const char* path;
    Distrust crossing;
    Distrust holding;
    Distrust starting;
  };
  // The three results of a row are for crossing, holding and starting, in that order. They differ
  // only for root's sticky /tmp, which may be crossed but neither holds our names nor starts a
  // program. The /media/cardboard row guards against a plain prefix comparison with /media/card,
  // which would trust it too.
  const Case cases[] = {
      {"the user's, closed", entry(S_IFDIR, 0755, kUser, kSharedGroup), "/h", Distrust::none,
       Distrust::none, Distrust::none},
      {"root's, closed", entry(S_IFDIR, 0755, 0, 0), "/usr", Distrust::none, Distrust::none,
       Distrust::none},
      {"another user's", entry(S_IFDIR, 0755, kOther, kSharedGroup), "/o", Distrust::otherOwner,
       Distrust::otherOwner, Distrust::otherOwner},
      {"writable by others", entry(S_IFDIR, 0777, kUser, kOwnGroup), "/w", Distrust::othersMayWrite,
       Distrust::othersMayWrite, Distrust::othersMayWrite},
      {"writable by a group that holds other users", entry(S_IFDIR, 0775, kUser, kSharedGroup),
       "/g", Distrust::groupMayWrite, Distrust::groupMayWrite, Distrust::groupMayWrite},
      {"writable by the user's own private group", entry(S_IFDIR, 0775, kUser, kOwnGroup), "/p",
       Distrust::none, Distrust::none, Distrust::none},
      {"root's sticky folder open to all (/tmp): crossed, never a holder",
       entry(S_IFDIR, 01777, 0, 0), "/tmp", Distrust::none, Distrust::othersMayWrite,
       Distrust::othersMayWrite},
      {"the user's sticky folder open to all", entry(S_IFDIR, 01777, kUser, kOwnGroup), "/s",
       Distrust::othersMayWrite, Distrust::othersMayWrite, Distrust::othersMayWrite},
      {"a trusted card, open to all", entry(S_IFDIR, 0777, 0, 0), "/media/card", Distrust::none,
       Distrust::none, Distrust::none},
      {"a file of another user's on the trusted card", entry(S_IFREG, 0777, kOther, 0),
       "/media/card/Apps/tarvex.exe", Distrust::none, Distrust::none, Distrust::none},
      {"a folder beside the card, not below it", entry(S_IFDIR, 0777, 0, 0), "/media/cardboard",
       Distrust::othersMayWrite, Distrust::othersMayWrite, Distrust::othersMayWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rule.crossing(c.st, c.path).why, c.crossing);
    EXPECT_EQ(rule.holding(c.st, c.path).why, c.holding);
    EXPECT_EQ(rule.starting(c.st, c.path).why, c.starting);
  }
}

TEST(FolderTrustTest, LinkIsFollowedOnlyWhenTheLinkItselfIsTheUsersOrRoots) {
  const TestGroups groups;
  const TrustRule rule(kUser, {"/media/card"}, groups);
  // Linux gives symbolic links mode 0777, so the write bits say nothing about a link and its owner
  // has to decide.
  EXPECT_TRUE(rule.following(entry(S_IFLNK, 0777, kUser, 0), "/h/l").passes());
  EXPECT_TRUE(rule.following(entry(S_IFLNK, 0777, 0, 0), "/h/l").passes());
  const Judged other = rule.following(entry(S_IFLNK, 0777, kOther, 0), "/tmp/l");
  EXPECT_EQ(other.why, Distrust::linkOfOther);
  // The judgement carries the owner it saw, so that a refusal can name it.
  EXPECT_EQ(other.owner, kOther);
  EXPECT_TRUE(rule.following(entry(S_IFLNK, 0777, kOther, 0), "/media/card/l").passes())
      << "what the owner trusts, links included";
}

TEST(FolderTrustTest, ReasonTellsTheRuleAndWhatItLookedAt) {
  ReasonText text;
  // The fields are the reason, the owner, the group and the mode. The group is printed in decimal
  // and the mode in octal, as chmod takes it.
  appendJudged(Judged{Distrust::groupMayWrite, kUser, kSharedGroup, 0775}, text);
  EXPECT_EQ(text.view(), "writable by its group (gid 100, which holds other users; mode 0775)");
}

class TrustedFoldersTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    card = testDir() + "/card";
    other = testDir() + "/other";
    for (const std::string& folder : {card, other}) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Leads to card under another name, so a test can tell a resolved path from one that was
    // merely copied.
    ASSERT_EQ(::symlink(card.c_str(), (testDir() + "/card-link").c_str()), 0);
    // Only the path is set here; the file does not exist until writeOwnerFile makes it.
    file = testDir() + "/etc-zemcom/trusted-folders";
    ASSERT_EQ(::mkdir((testDir() + "/etc-zemcom").c_str(), 0755), 0);
  }
  void writeOwnerFile(const std::string& text, mode_t mode) {
    { std::ofstream(file) << text; }
    // Set after writing, because the umask could otherwise take away the group's write bit that
    // 0664 is meant to have.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }
  std::string card;
  std::string other;
  std::string file;
};

TEST_F(TrustedFoldersTest, EnvironmentNamesFoldersByAbsolutePathsAndLinksAreResolved) {
  const std::string named =
      "relative:" + testDir() + "/card-link/:" + testDir() + "/missing::" + other;
  // Of the five entries split at the colons, the relative one, the missing one and the empty one
  // drop out. The link with its trailing slash becomes card, and the order of the rest is kept.
  EXPECT_EQ(trustedFolders(named.c_str(), nullptr), (std::vector<std::string>{card, other}));
  EXPECT_TRUE(trustedFolders(nullptr, nullptr).empty());
}

// Root's file counts only when root owns it and every folder above it, and nobody else may
// write any of them; another user (or a careless mode) cannot trust a folder for the owner.
TEST_F(TrustedFoldersTest, OwnersFileCountsOnlyWhenOnlyRootCouldHaveWrittenIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the file as root";
  // Covers a comment line, trailing and leading blanks, an empty line, a comment right after a
  // path, and a line that is no absolute path.
  writeOwnerFile("# the storage card\n" + card + "   \n\n  " + other + "# with a comment\nbad\n",
                 0644);
  // The test's folder is /tmp/..., of root's and sticky: what lies in it is judged on its own.
  EXPECT_EQ(trustedFolders(nullptr, file.c_str()), (std::vector<std::string>{card, other}));
  writeOwnerFile(card + "\n", 0664);
  EXPECT_TRUE(trustedFolders(nullptr, file.c_str()).empty()) << "writable by the group";
  // Back to a mode that passes, so that the owner is the only thing wrong in the next check.
  writeOwnerFile(card + "\n", 0644);
  ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);
  EXPECT_TRUE(trustedFolders(nullptr, file.c_str()).empty()) << "another user's file";
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  // The file itself is root's and closed again, but whoever may write its folder could put another
  // file in its place.
  ASSERT_EQ(::chmod((testDir() + "/etc-zemcom").c_str(), 0777), 0);
  EXPECT_TRUE(trustedFolders(nullptr, file.c_str()).empty()) << "in a folder open to others";
}

}  // namespace
}  // namespace zemcom::platform::linux_os
