// The launcher's platform services on the real Windows system: folders and listing with
// FindFirstFileW, programs by existence, the executable's path, real top-level windows found by
// FindWindowW, and CreateProcessW with the companion's command line.
#include <zemcom/zemcom_presence.h>
#include "support/windows_api.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/companion_locator.h"
#include "platform/launch_primitives.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"
#include "support/launch_support.h"
#include "unit/folder_listing.h"

namespace zemcom::launcher {
namespace {

using namespace std::chrono_literals;
using test::CollectedListing;
using test::ListedKind;
using test::programAt;

// Test paths are ASCII.
std::u16string wideOf(const std::string& text) {
  // Each char is widened by itself, which holds for ASCII. Slashes are turned as well, so a path
  // like C:/t/x.exe becomes C:\t\x.exe and can be compared as text with what the library returns.
  std::u16string out;
  for (const char c : text) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

// Keeps only the low byte of each unit, so ASCII comes back unchanged and anything else is
// mangled. It serves failure messages and the expected argv0 below.
std::string narrowOf(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Opening the stream is enough to create an empty file, and it is closed again on return. A failed
// ASSERT leaves only this helper, not the test that called it.
void makeFile(const std::string& path) {
  std::ofstream out(path);
  ASSERT_TRUE(out.good()) << path;
}

// CreateDirectoryA makes just the last folder of the path, so parents have to be made first, and
// an existing folder counts as a failure.
void makeFolder(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path << " " << ::GetLastError();
}

// True once no window of this title exists, within `patience`.
bool windowGoneWithin(std::u16string_view title, std::chrono::milliseconds patience) {
  // The title is looked up before the clock is read, so a window that is already gone gives true
  // even with no patience left.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (platform::windowExists(title)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RealSystemTest : public test::IsolatedObjects {
 protected:
  // An empty argument gives the test folder with a trailing backslash, which the listing test uses
  // as a prefix for a wide name.
  [[nodiscard]] std::string at(const std::string& relative) const {
    return testDir() + "\\" + relative;
  }
};

TEST_F(RealSystemTest, ListingReportsKindsWithoutOwnAndParentEntries) {
  makeFile(at("plain.exe"));
  makeFolder(at("sub"));
  makeFile(at("sub\\inner"));
  makeFile(at("caf\xc3\xa9"));  // narrow names are in the ANSI code page; see the wide one
  // The path is passed as wide text because this name has letters outside ASCII. The cast is valid
  // since wchar_t is a 16-bit unit on Windows, like char16_t.
  ASSERT_TRUE(::CreateDirectoryW(
      reinterpret_cast<LPCWSTR>((wideOf(at("")) + u"\u00e9t\u00e9").c_str()), nullptr));

  CollectedListing collected;
  const auto folder = platform::openSearchRoot(wideOf(testDir()) + u"\\");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->list(collected));
  EXPECT_EQ(collected.entries.count(u"."), 0U);
  EXPECT_EQ(collected.entries.count(u".."), 0U);
  // The first flag says folder, the second says reparse point; a plain file has neither.
  EXPECT_EQ(collected.entries.at(u"plain.exe"), (ListedKind{false, false}));
  EXPECT_EQ(collected.entries.at(u"sub"), (ListedKind{true, false}));
  EXPECT_EQ(collected.entries.at(u"\u00e9t\u00e9"), (ListedKind{true, false}));
  // The four are plain.exe, sub, the file with the narrow name and the folder with the wide one.
  // sub\inner is not among them, so a listing covers one level only.
  EXPECT_EQ(collected.entries.size(), 4U);

  CollectedListing inner;
  const auto root = platform::openSearchRoot(wideOf(at("sub")));
  ASSERT_TRUE(root) << "the trailing \\ is optional";
  ASSERT_TRUE(root->list(inner));
  EXPECT_EQ(inner.entries.size(), 1U);
  CollectedListing sub;
  // The name is relative to the folder already open, and the result must list the same single
  // entry as opening the full path did.
  const auto subFolder = folder->openSubFolder(u"sub");
  ASSERT_TRUE(subFolder);
  ASSERT_TRUE(subFolder->list(sub));
  EXPECT_EQ(sub.entries.size(), 1U);
  EXPECT_FALSE(folder->openSubFolder(u"plain.exe"));
  EXPECT_FALSE(folder->openSubFolder(u"missing"));

  // The four are refused for different reasons: nothing is there, the name is a file, the path has
  // no root, and there is no path at all.
  for (const std::u16string& notAFolder : {wideOf(at("missing\\")), wideOf(at("plain.exe\\")),
                                           std::u16string(u"relative\\"), std::u16string()}) {
    EXPECT_FALSE(platform::openSearchRoot(notAFolder)) << narrowOf(notAFolder);
  }
}

TEST_F(RealSystemTest, ProgramsAreFilesOrFoldersThatExistButNeverAPattern) {
  makeFile(at("tarvex.exe"));
  makeFolder(at("folder.exe"));
  const auto folder = platform::openSearchRoot(wideOf(testDir()));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->openProgram(u"tarvex.exe"));
  EXPECT_TRUE(folder->openProgram(u"TARVEX.EXE")) << "letter case does not matter";
  EXPECT_TRUE(folder->openProgram(u"folder.exe"));
  // A trailing backslash asks for a folder, so it fits this entry and rules out the file of the
  // next check.
  EXPECT_TRUE(folder->openProgram(u"folder.exe\\"));
  EXPECT_FALSE(folder->openProgram(u"tarvex.exe\\")) << "a file is no folder";
  EXPECT_FALSE(folder->openProgram(u"missing.exe"));
  // FindFirstFileW expands * and ?, so either of these patterns would match tarvex.exe if it
  // reached the system. They have to be refused beforehand.
  EXPECT_FALSE(folder->openProgram(u"tarvex*"));
  EXPECT_FALSE(folder->openProgram(u"tarve?.exe"));
  // The explicit length keeps the zero unit inside the name. Passed on as a zero-terminated
  // string, it would be cut to "x" and look up a different name.
  EXPECT_FALSE(folder->openProgram(std::u16string(u"x\0y", 3)));
  EXPECT_FALSE(programAt(u"tarvex.exe"));
  EXPECT_TRUE(platform::fileNamesIgnoreLetterCase());
}

TEST_F(RealSystemTest, DevicePathsWithoutDriveLetterResolveAgainstTheCurrentDrive) {
  const std::string dir = testDir();
  ASSERT_GT(dir.size(), 3U);
  ASSERT_EQ(dir[1], ':');
  makeFile(at("here.exe"));
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  wchar_t previous[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, previous), 0U);
  // Making the drive's root current also makes that drive the current one, and a path that starts
  // with a single backslash resolves against it.
  ASSERT_TRUE(::SetCurrentDirectoryA(dir.substr(0, 3).c_str()));
  const std::u16string device = wideOf(dir.substr(2) + "\\here.exe");
  EXPECT_TRUE(programAt(device)) << narrowOf(device);
  CollectedListing collected;
  const auto folder = platform::openSearchRoot(wideOf(dir.substr(2) + "\\"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->list(collected));
  EXPECT_EQ(collected.entries.count(u"here.exe"), 1U);
  ::SetCurrentDirectoryW(previous);
}

TEST_F(RealSystemTest, ExecutablePathIsTheRunningProgramsWithItsDrive) {
  wchar_t buffer[MAX_PATH];
  // A null module means the running executable. The returned length leaves out the terminating
  // zero, so it can serve directly as the string's length.
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 0U);
  const std::u16string self(reinterpret_cast<const char16_t*>(buffer), length);
  EXPECT_EQ(platform::executablePath(), self);
  EXPECT_TRUE(programAt(self));
  test::RootsOnlyServices services;
  // The search finds nothing with these services, but services.roots keeps the folders it was
  // asked to open, in order.
  EXPECT_FALSE(CompanionLocator(services).locate());
  ASSERT_FALSE(services.roots.empty());
  EXPECT_EQ(services.roots.front(), self.substr(0, self.rfind(u'\\') + 1))
      << "the first root is the running program's folder";
}

TEST_F(RealSystemTest, LocatorWalksARealTreeAndNamesTheFoundFileInLowerCase) {
  makeFolder(at("host"));
  makeFolder(at("host\\Tools"));
  // The mixed case shows where each part of the result comes from: the folder comes back as Tools,
  // while the file comes back as tarvex.exe.
  makeFile(at("host\\Tools\\TarVex.exe"));
  const auto found = test::locateFromFolder(wideOf(at("host")));
  ASSERT_TRUE(found);
  // Letter case does not matter here: the path is built from the name looked for.
  EXPECT_EQ(found->devicePath(), wideOf(at("host\\Tools\\tarvex.exe")));
}

#ifdef ZEMCOM_SYMLINK_TREE
// The tree is made by the build (see tests/CMakeLists.txt), with links that lead back up the
// tree and out of it.
TEST_F(RealSystemTest, SymlinkedFoldersAreReportedAndNeverEntered) {
  // wideOf also turns any forward slashes of the build's path into backslashes, so the results
  // below can be compared as text.
  const std::u16string tree = wideOf(ZEMCOM_SYMLINK_TREE);
  CollectedListing collected;
  const auto a = platform::openSearchRoot(tree + u"\\a\\");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->list(collected));
  EXPECT_FALSE(a->openSubFolder(u"self")) << "a reparse point is not opened as a sub-folder";
  EXPECT_EQ(collected.entries.at(u"b"), (ListedKind{true, false}));
  // A link to a folder sets both flags. Code that walks the tree has to look at the second one
  // before it enters, or a link leading back up would take it round in circles.
  EXPECT_EQ(collected.entries.at(u"self"), (ListedKind{true, true}));
  EXPECT_EQ(collected.entries.at(u"away"), (ListedKind{true, true}));

  EXPECT_FALSE(test::locateFromFolder(tree + u"\\a"))
      << "the link to the outside folder is never entered";
  // The same program is now found, because from the top of the tree its folder is reached as an
  // ordinary sub-folder and not through a link.
  const auto found = test::locateFromFolder(tree);
  ASSERT_TRUE(found) << "the folder itself is walked";
  EXPECT_EQ(found->devicePath(), tree + u"\\outside\\tarvex.exe");
}
#endif

using WindowPresenceTest = test::IsolatedObjects;

TEST_F(WindowPresenceTest, AnnouncedTitleIsARealTopLevelWindowUntilWithdrawn) {
  EXPECT_FALSE(platform::windowExists(u"Kelvo"));
  {
    // The title lasts as long as this object, so the inner block sets the moment of withdrawal and
    // the look-up after it must fail.
    AnnouncedWindow window(u"Kelvo");
    ASSERT_TRUE(window.announced());
    EXPECT_TRUE(platform::windowExists(u"Kelvo"));
    EXPECT_FALSE(platform::windowExists(u"Tarvex"));
    // With a null class name, FindWindowW matches by the title alone.
    const HWND found = ::FindWindowW(nullptr, L"Kelvo");
    ASSERT_NE(found, nullptr) << "found by the system's own look-up";
    EXPECT_EQ(::GetAncestor(found, GA_PARENT), ::GetDesktopWindow()) << "a top-level window";
    EXPECT_FALSE(::IsWindowVisible(found)) << "never shown";
    // A close request from outside does not withdraw it.
    ::SendMessageTimeoutW(found, WM_CLOSE, 0, 0, SMTO_BLOCK, 2000, nullptr);
    // The default window procedure destroys a window on WM_CLOSE, so the title survives only if
    // the request is kept from it. The 2000 ms limit stops the test from hanging on a window that
    // does not answer.
    EXPECT_TRUE(platform::windowExists(u"Kelvo"));
  }
  EXPECT_FALSE(platform::windowExists(u"Kelvo"));
}

TEST_F(WindowPresenceTest, EmptyAndTooLongTitlesAreRefused) {
  // One unit over the limit, the shortest title that must be refused.
  const std::u16string tooLong(platform::WindowPresence::kMaxTitleUnits + 1, u'x');
  EXPECT_FALSE(AnnouncedWindow(tooLong.c_str()).announced());
  EXPECT_FALSE(AnnouncedWindow(u"").announced());
  EXPECT_EQ(zem_announce_window(nullptr), nullptr);
  // Many windows have no title, so an empty one must count as not found instead of matching some
  // unrelated window.
  EXPECT_FALSE(platform::windowExists(u""));
  EXPECT_FALSE(platform::windowExists(tooLong));
}

TEST_F(WindowPresenceTest, CrashedCompanionHasNoWindow) {
  test::setEnvironment("ZEMCOM_STANDIN_WINDOW", "Sorvane");
  // The child takes over the environment at its start, so these are set first. Its 20 s hold
  // outlasts the 10 s wait below, so it is still running when it is terminated.
  test::setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "20000");
  auto companion = test::ChildProcess::start(ZEMCOM_STANDIN_COMPANION, {});
  ASSERT_TRUE(companion.waitForLine("announced", 10s));
  EXPECT_TRUE(platform::windowExists(u"Sorvane"));
  // Termination gives the child no chance to withdraw its window; the system removes it with the
  // process. The check polls for up to 2 s instead of expecting the window to be gone at once.
  companion.terminate();
  EXPECT_TRUE(companion.wait(5s).has_value());
  EXPECT_TRUE(windowGoneWithin(u"Sorvane", 2s));
}

class ProcessStartTest : public RealSystemTest {
 protected:
  // The stand-in's report lines, once `count` have arrived (or whatever came within 10 s).
  std::vector<std::string> reportLines(const std::string& report, std::size_t count) const {
    // The whole file is read again on each round, so the lines are cleared first or earlier ones
    // would count twice. A report not yet created simply gives no lines.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      lines.clear();
      std::ifstream in(report);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }
};

TEST_F(ProcessStartTest, ProgramGetsTheArgumentAndNoInheritedHandle) {
  const std::string report = at("report");
  test::setEnvironment("ZEMCOM_STANDIN_REPORT", report.c_str());
  test::setEnvironment("ZEMCOM_STANDIN_WINDOW", "Tarvex");
  // The hold keeps the program alive for the window and pipe checks, then lets it end by itself
  // before the test's last wait.
  test::setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "1500");
  // A handle that a careless host leaves inheritable must not reach the companion: the write
  // end of a pipe. Once ours is closed, the pipe is broken at once unless the running program
  // holds a copy.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));

  const std::string program = ZEMCOM_STANDIN_COMPANION;
  const auto before = std::chrono::steady_clock::now();
  const auto found = programAt(wideOf(program));
  ASSERT_TRUE(found);
  EXPECT_TRUE(platform::startProgram(*found, u"Start_Silent_POI"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2000ms) << "the start does not wait";
  const auto lines = reportLines(report, 1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The pipe check below proves something only while the program runs, so its window has to be
  // there first.
  while (!platform::windowExists(u"Tarvex") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(platform::windowExists(u"Tarvex")) << "the program runs on";
  ::CloseHandle(writeEnd);
  DWORD available = 0;
  // With a writer left, peeking at an empty pipe succeeds with 0 bytes. It fails with
  // ERROR_BROKEN_PIPE only when no write handle remains, so the result tells whether the program
  // holds a copy, without blocking.
  EXPECT_FALSE(::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "no handle inherited";
  // Seeing the window again after the peek rules out that the pipe broke merely because the
  // program had ended.
  EXPECT_TRUE(platform::windowExists(u"Tarvex")) << "while the program still runs";
  ::CloseHandle(readEnd);
  ASSERT_EQ(lines.size(), 1U);
  // The program was started by its path with backslashes, so the expected argv0 goes through
  // wideOf and back to get the same form.
  EXPECT_EQ(lines[0], "argc=2|argv0=" + narrowOf(wideOf(program)) + "|argv1=Start_Silent_POI");
  // Nothing of this test may outlive it: later tests in this session look for the title.
  EXPECT_TRUE(windowGoneWithin(u"Tarvex", 10s)) << "the program ended after its hold";
}

TEST_F(ProcessStartTest, PathsThatNameNoRunnableProgramFail) {
  makeFolder(at("folder.exe"));
  makeFile(at("empty.exe"));
  // Look-up goes by existence alone, so both are found and the refusal has to come from the start:
  // a folder cannot be run, and a file of 0 bytes holds no program image.
  for (const std::u16string& path : {wideOf(at("folder.exe")), wideOf(at("empty.exe"))}) {
    SCOPED_TRACE(narrowOf(path));
    const auto found = programAt(path);
    ASSERT_TRUE(found) << "an entry of any kind is found";
    EXPECT_FALSE(platform::startProgram(*found, u"Start_Silent_POI"));
  }
  EXPECT_FALSE(programAt(wideOf(at("missing.exe"))));
  EXPECT_FALSE(programAt(u"relative\\tarvex.exe"));
}

}  // namespace
}  // namespace zemcom::launcher
