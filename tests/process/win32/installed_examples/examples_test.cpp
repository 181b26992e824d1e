// The examples, built for Windows from the installed package (install.windows_examples_build),
// run together under wine, all in the wine session of this test program: the host starts, its
// library finds the example companion beside it and starts it; or the companion is started
// first, and the host works with that one. A companion that the library starts gets a console
// of its own, which wine without a display shows nowhere, so that one is followed through the
// system (its process, its window, its exit code); the one started here shows its output.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/output_lines.h"
#include "support/windows_api.h"
// After <windows.h>, which it needs.
#include <tlhelp32.h>

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

const std::string kRunDir = ZEMCOM_EXAMPLES_RUN_DIR;
const std::string kHost = kRunDir + "/host.exe";
const std::string kCompanion = kRunDir + "/tarvex.exe";

// A whole run of the example host takes a few seconds; this only keeps a hung one from
// hanging the test.
constexpr auto kRunPatience = 90s;
// How long a companion may take to end once its host has ended (it ends at its next wake-up,
// which host end gives at once).
constexpr auto kEndPatience = 20s;

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The ids of the running companions: the processes of this wine session whose image is
// tarvex.exe. The session is this test program's alone, with what it starts (each run of a
// test program under wine has a wineserver of its own), so they are this test's.
std::vector<DWORD> companionsRunning() {
  std::vector<DWORD> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no process snapshot: error " << ::GetLastError();
    return found;
  }
  const UniqueHandle closer(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    const std::wstring image = entry.szExeFile;
    const std::wstring name = image.substr(image.find_last_of(L"\\/") + 1);
    if (::_wcsicmp(name.c_str(), L"tarvex.exe") == 0) found.push_back(entry.th32ProcessID);
  }
  return found;
}

UniqueHandle openProcess(DWORD id) {
  return UniqueHandle(::OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id));
}

// The exit code of the process, once it has ended; nothing when it still runs after `patience`.
std::optional<DWORD> exitCodeWithin(HANDLE process, std::chrono::milliseconds patience) {
  if (::WaitForSingleObject(process, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  return code;
}

bool companionWindowShown() { return ::FindWindowW(nullptr, L"Tarvex") != nullptr; }

class WindowsExamplesTest : public IsolatedObjects {
 protected:
  void TearDown() override {
    // A companion left over by a failed run would hold the named objects that the next test
    // of this session must find free.
    for (const DWORD id : companionsRunning()) {
      if (const UniqueHandle process = openProcess(id)) {
        ::TerminateProcess(process.get(), 128 + 9);
        ::WaitForSingleObject(process.get(), INFINITE);
      }
    }
    IsolatedObjects::TearDown();
  }
};

// What the example host prints when it worked with a companion to its end, as it should:
// the companion took part, a tap, the green state and a position went out, and both requests
// came in and were answered. Gives the number of frames drawn with the companion (0 when the
// host did not say).
int expectTheHostWorkedWithACompanion(const std::vector<std::string>& lines) {
  EXPECT_TRUE(hasLine(lines, "^host: started, library module version 10110012$"));
  EXPECT_TRUE(hasLine(lines, "^host: the companion takes part from frame [0-9]+$"));
  EXPECT_TRUE(hasLine(lines, R"(^host: sent a POI tap at \(120,80\)$)"));
  EXPECT_TRUE(hasLine(lines, "^host: sent green state on after frame [0-9]+$"));
  EXPECT_TRUE(hasLine(lines, "^host: sent a position after frame [0-9]+$"));
  EXPECT_TRUE(hasLine(lines, "^host: answered the request with code 1$"));
  EXPECT_TRUE(hasLine(lines, "^host: answered the request with code 9$"));
  const auto ended = findLine(lines,
                              "^host: ended after [0-9]+ frames, ([0-9]+) with the companion, "
                              "2 requests answered$");
  EXPECT_FALSE(ended.empty());
  return ended.empty() ? 0 : std::stoi(ended[1]);
}

TEST_F(WindowsExamplesTest, HostStartsTheCompanionAndTheyWorkTogetherToTheEnd) {
  ChildProcess host = ChildProcess::start(kHost, {});
  std::vector<std::string> lines;
  std::vector<UniqueHandle> companions;
  bool windowShown = false;
  const auto deadline = std::chrono::steady_clock::now() + kRunPatience;
  while (auto line = host.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    lines.push_back(*line);
    if (line->starts_with("host: the companion takes part")) {
      // Its paint call made it take part, after it had announced its window; it runs until
      // the host ends.
      windowShown = companionWindowShown();
      for (const DWORD id : companionsRunning()) companions.push_back(openProcess(id));
    }
  }
  SCOPED_TRACE(transcript(lines));
  EXPECT_EQ(host.wait(5s), 0);
  expectTheHostWorkedWithACompanion(lines);

  ASSERT_EQ(companions.size(), 1U) << "one companion, started by the host's library";
  ASSERT_TRUE(companions[0]) << "the companion cannot be opened: error " << ::GetLastError();
  EXPECT_TRUE(windowShown) << "the companion's window was not found while it took part";
  // Its requests were answered; it ends because the host did, and cleanly.
  EXPECT_EQ(exitCodeWithin(companions[0].get(), kEndPatience), 0U);
  EXPECT_FALSE(companionWindowShown()) << "the companion's window outlived it";
  EXPECT_TRUE(companionsRunning().empty());
}

// A companion started by hand before the host: while its window is announced, the host's
// library starts no second one, and the two work together all the same.
TEST_F(WindowsExamplesTest, ACompanionStartedFirstIsTheOneTheHostWorksWith) {
  ChildProcess companion = ChildProcess::start(kCompanion, {});
  ASSERT_TRUE(
      companion.waitForLine("companion: started with 0 argument(s) (none), window announced", 30s));

  ChildProcess host = ChildProcess::start(kHost, {});
  std::vector<std::string> hostLines;
  std::set<DWORD> others;
  const auto deadline = std::chrono::steady_clock::now() + kRunPatience;
  while (auto line = host.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    hostLines.push_back(*line);
    // A companion that the host's library started would run from then until the host ends.
    for (const DWORD id : companionsRunning()) {
      if (id != static_cast<DWORD>(companion.pid())) others.insert(id);
    }
  }
  SCOPED_TRACE(transcript(hostLines));
  EXPECT_EQ(host.wait(5s), 0);
  EXPECT_TRUE(others.empty()) << "the host's library started a second companion";
  const int withCompanion = expectTheHostWorkedWithACompanion(hostLines);

  const auto lines = readToTheEnd(companion, kEndPatience);
  SCOPED_TRACE(transcript(lines));
  EXPECT_EQ(companion.wait(5s), 0);
  // A notice of each kind, the position wake-up with the position sent, both requests answered.
  EXPECT_TRUE(hasLine(lines, R"(^companion: notice: POI tap at \(120,80\): "Fuel", "Main St 1"$)"));
  EXPECT_TRUE(hasLine(lines, "^companion: notice: green state on$"));
  const auto sent = findLine(hostLines, "^host: sent a position after frame ([0-9]+)$");
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(hasLine(lines, "^companion: position wake-up: \\(" + sent[1].str() + ",5000\\)$"));
  EXPECT_TRUE(hasLine(lines, R"(^companion: PLUGIN_Target_Add -> 1, PLUGIN_GetCoordinates )"
                             R"(\(120,80\) -> 1, map \(1200,800\)$)"));
  // The companion counts each wake-up once by its kind: frames, the two notices, the position.
  const auto ended = findLine(lines,
                              "^companion: ended with the host: ([0-9]+) frames, "
                              "2 notices, 1 position wake-ups$");
  ASSERT_FALSE(ended.empty());
  // A frame whose turn comes while the companion still handles a notice is not its turn; the
  // frame during which it first came may be its turn before the host counts it as taking part.
  EXPECT_LE(std::stoi(ended[1]), withCompanion + 1);
  EXPECT_GE(std::stoi(ended[1]), withCompanion - 4);
  EXPECT_FALSE(companionWindowShown()) << "the companion's window outlived it";
}

}  // namespace
}  // namespace zemcom::test
