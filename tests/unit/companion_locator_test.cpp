// Locating the companion on a scripted device: fixed paths, the two passes over the roots,
// walk order, letter case, names that only resemble the target, what the trust rule refuses,
// deep trees with a bounded number of open folders, and nothing kept from one search to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/companion_locator.h"
#include "launcher_fake_services.h"

namespace zemcom::launcher {
namespace {

using Paths = std::vector<std::u16string>;

constexpr std::u16string_view kFirstFixed =
    u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\tarvex.exe";
// The walk's first-pass name is tarvex.exe and its second-pass name is tarvexlight.exe. The two
// fixed paths end in the same two names, in the same order of preference.
constexpr std::u16string_view kSecondFixed =
    u"\\My Flash Disk\\Navigation\\Tarvex\\tarvexlight.exe";
// The fake's executable lives in "\Program Files\Host\".
constexpr std::u16string_view kOwnFolder = u"\\Program Files\\Host\\";

// The framework builds a new fixture object for each TEST_F, so a test starts with a fake that
// holds no files, refusals or records of an earlier one. Tests that loop over a table make a local
// device per case for the same reason.
class CompanionLocatorTest : public ::testing::Test {
 protected:
  // Locates on `fake`; true when found, the found path then in `path`.
  bool locate() {
    // The result is held in the fixture, so it outlives the temporary locator. A miss clears
    // `path`, so a second call in one test cannot pass on the path of the first.
    found = CompanionLocator(fake).locate();
    path = found ? found->devicePath() : std::u16string();
    return found != nullptr;
  }

  test::FakeLaunchServices fake;
  // Members are destroyed in reverse order of declaration, so the found companion goes before the
  // fake it was obtained through.
  FoundCompanion found;
  std::u16string path;
};

// The first case adds the second path first, so the order of adding cannot explain the result. In
// the second case a walk would prefer the card's tarvex.exe, because that name has the first pass;
// tarvexlight.exe still wins since the fixed paths are settled before any walk. The third shows
// that the probe tests existence only, so a folder satisfies it.
TEST_F(CompanionLocatorTest, FixedPathsWinAndNoWalkRuns) {
  struct Case {
    const char* what;
    std::vector<std::u16string> files;
    std::vector<std::u16string> folders;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"both fixed paths present",
       {std::u16string(kSecondFixed), std::u16string(kFirstFixed)},
       {},
       kFirstFixed},
      {"only the second, with a tarvex.exe on a card",
       {std::u16string(kSecondFixed), u"\\Storage Card\\tarvex.exe"},
       {},
       kSecondFixed},
      {"a folder named tarvex.exe in the first fixed folder",
       {},
       {std::u16string(kFirstFixed)},
       kFirstFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeLaunchServices device;
    for (const auto& f : c.files) device.addFile(f);
    for (const auto& f : c.folders) device.addFolder(f);
    const auto result = CompanionLocator(device).locate();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->devicePath(), c.expected);
    EXPECT_TRUE(device.listings().empty()) << "no walk runs";
    // Each pass asks for the executable's path to find its first root, so zero calls mean that no
    // pass even began.
    EXPECT_EQ(device.executablePathCalls(), 0);
  }
}

TEST_F(CompanionLocatorTest, SearchMatchesAnyLetterCaseAndEntersFoldersAsListed) {
  fake.addFile(u"\\My Flash Disk\\Maps\\europe.map");
  fake.addFile(u"\\Storage Card\\Apps\\TARVEX.EXE");
  fake.addFile(u"\\Navigation\\tarvex.exe");  // a later root: never reached
  ASSERT_TRUE(locate());
  // Built from the listed name: on a file system that tells case apart only that one exists.
  EXPECT_EQ(path, u"\\Storage Card\\Apps\\TARVEX.EXE");
  // The own folder holds no match, the flash disk is walked down through Maps, then the card's
  // Apps folder ends the search. Five listings in all, and a sub-folder follows its parent
  // directly.
  EXPECT_EQ(fake.listings(),
            (Paths{std::u16string(kOwnFolder), u"\\My Flash Disk\\", u"\\My Flash Disk\\Maps\\",
                   u"\\Storage Card\\", u"\\Storage Card\\Apps\\"}));
  // Only the fixed paths are probed. A file met in the walk is taken from the listing, without an
  // existence test of its own.
  EXPECT_EQ(fake.probes(), (Paths{std::u16string(kFirstFixed), std::u16string(kSecondFixed)}));
}

// The names cover a longer ending, a longer beginning, a cut extension, a missing extension, a
// missing stem and a trailing space. A prefix or suffix comparison would accept some of them; only
// equality of the whole name, letter case aside, refuses them all. The last one guards the second
// pass in the same way.
TEST_F(CompanionLocatorTest, NamesThatOnlyResembleTheTargetNeverMatch) {
  for (const char16_t* name : {u"tarvex.exe.old", u"mytarvex.exe", u"tarvex.ex", u"tarvex", u"exe",
                               u".exe", u"tarvex.exe ", u"tarvexlight.exe.lnk"}) {
    fake.addFile(std::u16string(u"\\Storage Card\\") + name);
  }
  // A folder bearing the target's name is walked like any other, never compared.
  fake.addFolder(u"\\Storage Card\\tarvex.exe");
  // A symlinked folder is never entered, whatever lies behind it.
  fake.addFolder(u"\\Storage Card\\linked", /*isSymlink=*/true);
  // A real match behind the link: entering the link would turn the expected miss into a hit.
  fake.addFile(u"\\Storage Card\\linked\\tarvex.exe");
  EXPECT_FALSE(locate());
  const Paths listed = fake.listings();
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"\\Storage Card\\tarvex.exe\\"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), u"\\Storage Card\\linked\\"), listed.end());
}

TEST_F(CompanionLocatorTest, WalkOrderDecidesBetweenCandidates) {
  struct Case {
    const char* what;
    std::vector<std::u16string> files;  // added in this order, which is the listing order
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"a sub-folder listed before a matching file is walked first",
       {u"\\Storage Card\\Sub\\Deep\\tarvex.exe", u"\\Storage Card\\tarvex.exe"},
       u"\\Storage Card\\Sub\\Deep\\tarvex.exe"},
      {"a matching file listed before a sub-folder wins",
       {u"\\Storage Card\\tarvex.exe", u"\\Storage Card\\Sub\\Deep\\tarvex.exe"},
       u"\\Storage Card\\tarvex.exe"},
      {"an earlier root wins over a later one",
       {u"\\SDMMC Disk\\tarvex.exe", u"\\Navigation\\x\\tarvex.exe"},
       u"\\Navigation\\x\\tarvex.exe"},
      {"the executable's own folder comes first",
       {u"\\My Flash Disk\\tarvex.exe", u"\\Program Files\\Host\\Plugins\\tarvex.exe"},
       u"\\Program Files\\Host\\Plugins\\tarvex.exe"},
      {"the first name anywhere wins over the second in the own folder",
       {u"\\Program Files\\Host\\tarvexlight.exe", u"\\SDMMC CARD\\a\\b\\c\\tarvex.exe"},
       u"\\SDMMC CARD\\a\\b\\c\\tarvex.exe"},
      {"the second name is found when no root holds the first",
       {u"\\SDMMC CARD\\TarvexLight.exe", u"\\Storage Card\\tarvex.exe.bak"},
       u"\\SDMMC CARD\\TarvexLight.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeLaunchServices device;
    for (const auto& f : c.files) device.addFile(f);
    const auto result = CompanionLocator(device).locate();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->devicePath(), c.expected);
  }
}

TEST_F(CompanionLocatorTest, MissWalksEveryRootInOrderInBothPasses) {
  // The failed attempt is still recorded, so this root keeps its place in the expected listings,
  // and the roots after it are still walked.
  fake.failListing(u"\\Storage Card\\");  // unlistable: counts as empty
  EXPECT_FALSE(locate());
  const Paths onePass{std::u16string(kOwnFolder), u"\\My Flash Disk\\", u"\\Storage Card\\",
                      u"\\Navigation\\",          u"\\SDMMC Disk\\",    u"\\SDMMC CARD\\"};
  // Six roots in two passes give twelve listings. One pass looking for both names at once would
  // give six.
  Paths bothPasses = onePass;
  bothPasses.insert(bothPasses.end(), onePass.begin(), onePass.end());
  EXPECT_EQ(fake.listings(), bothPasses);
  EXPECT_EQ(fake.executablePathCalls(), 2) << "the own folder is asked afresh in each pass";
}

// Broken is added before Good, so the walk meets the failure first and must carry on with the next
// entry. Entering the dot entries would list the same folder or its parent again and again.
TEST_F(CompanionLocatorTest, UnlistableFoldersAndDotEntriesArePassedOver) {
  fake.addListedOnly(u"\\Storage Card\\", u".", true);
  fake.addListedOnly(u"\\Storage Card\\", u"..", true);
  fake.addFolder(u"\\Storage Card\\Broken");
  fake.failListing(u"\\Storage Card\\Broken\\");
  fake.addFile(u"\\Storage Card\\Good\\tarvex.exe", /*isSymlink=*/true);  // a file symlink counts
  ASSERT_TRUE(locate());
  EXPECT_EQ(path, u"\\Storage Card\\Good\\tarvex.exe");
  for (const auto& listed : fake.listings()) {
    EXPECT_EQ(listed.find(u"\\.\\"), std::u16string::npos);
    EXPECT_EQ(listed.find(u"\\..\\"), std::u16string::npos);
  }
}

// The own folder is what precedes the file name, up to and including the last separator. With no
// separator nothing precedes it, and the root "\" stands in.
TEST_F(CompanionLocatorTest, ExecutablePathWithoutSeparatorMakesTheRootTheFirstRoot) {
  fake.setExecutablePath(u"host.exe");
  fake.addFile(u"\\tarvex.exe");
  ASSERT_TRUE(locate());
  EXPECT_EQ(path, u"\\tarvex.exe");
  EXPECT_EQ(fake.listings().front(), u"\\");
}

TEST_F(CompanionLocatorTest, UnknownExecutablePathLeavesTheOwnFolderOut) {
  fake.setExecutablePath(u"");
  EXPECT_FALSE(locate());
  const Paths listed = fake.listings();
  // Five roots remain without the own folder, and two passes over them make ten listings.
  ASSERT_EQ(listed.size(), 10U);
  EXPECT_EQ(listed.front(), u"\\My Flash Disk\\");
}

TEST_F(CompanionLocatorTest, EachSearchLocatesAfreshAndKeepsNothingOfTheLast) {
  fake.addFile(u"\\Storage Card\\Apps\\tarvex.exe");
  CompanionLocator locator(fake);
  ASSERT_TRUE(locator.locate());
  fake.removeFile(u"\\Storage Card\\Apps\\tarvex.exe");
  // Drops the first search's two probes, so the count below belongs to the second search alone.
  fake.clearRecords();
  EXPECT_FALSE(locator.locate()) << "the earlier match is no shortcut";
  EXPECT_EQ(fake.probes().size(), 2U) << "the fixed paths are probed again";
}

// A refused folder rules out everything below it, for fixed paths and walk alike, while a refused
// file rules out only itself. In the third case refusing the flash disk removes both the fixed
// path and the match under Apps, which leaves the card. Refusal never ends a search: it continues
// with the next entry, root or pass.
TEST_F(CompanionLocatorTest, RefusedCandidatesArePassedOverAndALaterSafeMatchIsFound) {
  struct Case {
    const char* what;
    std::vector<std::u16string> files;  // in listing order
    std::vector<std::u16string> refused;
    std::u16string_view expected;  // empty: nothing found
  };
  const Case cases[] = {
      {"a refused first fixed path: the second one",
       {std::u16string(kFirstFixed), std::u16string(kSecondFixed)},
       {std::u16string(kFirstFixed)},
       kSecondFixed},
      {"a refused folder on the way to the first fixed path",
       {std::u16string(kFirstFixed), std::u16string(kSecondFixed)},
       {u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition"},
       kSecondFixed},
      {"a refused storage folder: no fixed path, and nothing below it in the walk",
       {std::u16string(kFirstFixed), u"\\My Flash Disk\\Apps\\tarvex.exe",
        u"\\Storage Card\\tarvex.exe"},
       {u"\\My Flash Disk"},
       u"\\Storage Card\\tarvex.exe"},
      {"a refused file: the walk goes on in the same folder",
       {u"\\Storage Card\\TARVEX.EXE", u"\\Storage Card\\tarvex.exe"},
       {u"\\Storage Card\\TARVEX.EXE"},
       u"\\Storage Card\\tarvex.exe"},
      {"a refused file: the walk goes on into folders listed after it",
       {u"\\Storage Card\\tarvex.exe", u"\\Storage Card\\Later\\tarvex.exe"},
       {u"\\Storage Card\\tarvex.exe"},
       u"\\Storage Card\\Later\\tarvex.exe"},
      {"a refused sub-folder is not walked: a later root",
       {u"\\Storage Card\\Drop\\tarvex.exe", u"\\SDMMC Disk\\tarvex.exe"},
       {u"\\Storage Card\\Drop"},
       u"\\SDMMC Disk\\tarvex.exe"},
      {"a refused root is not walked",
       {u"\\Program Files\\Host\\tarvex.exe", u"\\Navigation\\tarvex.exe"},
       {u"\\Program Files\\Host"},
       u"\\Navigation\\tarvex.exe"},
      {"a refused first name: the second pass",
       {u"\\Storage Card\\tarvex.exe", u"\\Storage Card\\tarvexlight.exe"},
       {u"\\Storage Card\\tarvex.exe"},
       u"\\Storage Card\\tarvexlight.exe"},
      {"everything refused: nothing found",
       {u"\\Storage Card\\tarvex.exe"},
       {u"\\Storage Card\\tarvex.exe"},
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeLaunchServices device;
    for (const auto& f : c.files) device.addFile(f);
    for (const auto& r : c.refused) device.refuse(r);
    const auto result = CompanionLocator(device).locate();
    EXPECT_EQ(result != nullptr, !c.expected.empty());
    // A case that expects a miss ends here, before the null result would be dereferenced.
    if (c.expected.empty()) continue;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->devicePath(), c.expected) << "the program held is the one named";
  }
}

// The counterpart of the search that keeps the listed spelling: here the path ends in the target's
// own spelling, not in TarVex.exe.
TEST_F(CompanionLocatorTest, WhereLetterCaseDoesNotMatterTheFoundFileIsNamedByTheTarget) {
  fake.setNamesIgnoreLetterCase(true);
  fake.addFile(u"\\Storage Card\\Apps\\TarVex.exe");
  ASSERT_TRUE(locate());
  EXPECT_EQ(path, u"\\Storage Card\\Apps\\tarvex.exe") << "and so is what starts";
}

// If the bound were 8, the spine would be 24 folders deep and the side folder would hang below the
// fifth. The walk must return there from the bottom and resume after the entry it had already
// taken, although that folder was closed meanwhile.
TEST_F(CompanionLocatorTest, DeepTreesHoldABoundedNumberOfFoldersOpenAndKeepTheWalkOrder) {
  // A spine three times as deep as the bound, with a sub-folder listed after the spine at a
  // level whose folder the bound has closed by the time the walk comes back to it.
  constexpr std::size_t kDepth = 3 * kOpenFolderLevels;
  std::u16string spine = u"\\Storage Card";
  std::u16string sideLevel;
  for (std::size_t level = 0; level < kDepth; ++level) {
    spine += u"\\d";
    fake.addFolder(spine);
    // Taken after the append, so it names this level's folder. The next turn adds its child "d"
    // before "side" is added, which puts the spine first in the listing.
    if (level == kOpenFolderLevels / 2) sideLevel = spine;
  }
  fake.addFile(spine + u"\\readme.txt");
  fake.addFile(sideLevel + u"\\side\\tarvex.exe");
  ASSERT_TRUE(locate());
  EXPECT_EQ(path, sideLevel + u"\\side\\tarvex.exe");
  // With a bound of 8 at most 10 folders may be open, where keeping the whole path open would take
  // 25.
  EXPECT_LE(fake.mostFoldersOpenAtOnce(), static_cast<int>(kOpenFolderLevels) + 2)
      << "the root, the bounded levels, and one being opened";
  const Paths listed = fake.listings();
  const auto bottom = std::find(listed.begin(), listed.end(), spine + u"\\");
  const auto side = std::find(listed.begin(), listed.end(), sideLevel + u"\\side\\");
  ASSERT_NE(bottom, listed.end());
  EXPECT_LT(bottom, side) << "pre-order: the spine listed first is walked to its end first";
}

}  // namespace
}  // namespace zemcom::launcher
