// The companion's start over the real system, attacked as another user would and tried as a
// careless install would leave it: a host over the built library (participant_peer, copied into
// a host's folder of the test's, which its library searches first) starts what lies there, or
// refuses it, and tells why in the journal, on ZEMCOM_DEBUG=1 and in the record of
// participants. The parts that need another user (uid 65534) or mounts of their own run as root
// and skip with a message elsewhere.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "journal/event_codes.h"
#include "platform/launch_primitives.h"
#include "reliability/participant_support.h"
#include "support/emulated_programs.h"
#include "support/environment.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "support/report_file.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
using journal::Event;
namespace codes = journal::codes;

constexpr uid_t kOtherUser = 65534;

class CompanionStartTest : public IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    // Others may pass through (not write) the test's folders, so that another user can reach
    // a shared folder inside.
    ASSERT_EQ(::chmod(testDir().c_str(), 0755), 0);
    host = testDir() + "/host";
    ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    copyProgram(ZEMCOM_PARTICIPANT_PEER, hostProgram());
    standInReport = testDir() + "/standin.report";
    setEnvironment("ZEMCOM_STANDIN_REPORT", standInReport);
    setEnvironment("ZEMCOM_STANDIN_WINDOW", "Tarvex");
    setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "1500");
    journal.open();
  }
  void TearDown() override {
    for (const char* name : {"ZEMCOM_STANDIN_REPORT", "ZEMCOM_STANDIN_WINDOW",
                             "ZEMCOM_STANDIN_HOLD_MS", "ZEMCOM_DEBUG", "ZEMCOM_TRUSTED_FOLDERS"}) {
      ::unsetenv(name);
    }
    IsolatedObjects::TearDown();
  }
  std::string hostProgram() const { return host + "/host"; }
  // The host, its standard error on its standard output (for what ZEMCOM_DEBUG=1 prints).
  ParticipantPeer startHost() { return ParticipantPeer(hostProgram()); }

  std::string host;
  std::string standInReport;
  JournalFollower journal;
};

bool asOtherUser(const std::function<bool()>& attempt) {
  const ForkedOutcome outcome = runForked([&](ForkedReport& report) {
    report.check(
        ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0,
        "acts as uid 65534");
    report.check(attempt(), "the other user's attempt");
  });
  return outcome.passed();
}

// Integrators ship the companion as a wrapper script. Started by its path, the script finds the
// files beside it through $0, gets the one argument, and the program it runs in its place
// inherits no descriptor of the library (the stand-in reports what it was given).
TEST_F(CompanionStartTest, ScriptCompanionSeesItsOwnPathAndInheritsNoDescriptor) {
  const std::string script = host + "/tarvex.exe";
  const std::string scriptReport = testDir() + "/script.report";
  writeFile(host + "/beside.txt", "found beside the script\n", 0644);
  writeFile(
      script,
      "#!/bin/sh\n"
      "folder=$(dirname \"$0\")\n"
      "{ echo \"zero=$0\"; echo \"arguments=$*\"; echo \"beside=$(cat \"$folder/beside.txt\")\";"
      " } > \"" +
          scriptReport +
          ".partial\"\n"
          "mv \"" +
          scriptReport + ".partial\" \"" + scriptReport +
          "\"\n"
          "exec \"" ZEMCOM_STANDIN_COMPANION "\" \"$@\"\n",
      0755);
  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("init", "init"));
  const auto lines = reportLines(scriptReport, 3, kStartAllowance);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "zero=" + script) << "the script's $0 is the path the search found";
  EXPECT_EQ(lines[1], "arguments=Start_Silent_POI");
  EXPECT_EQ(lines[2], "beside=found beside the script");
  const auto started = reportLines(standInReport, 1, kStartAllowance);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0],
            "argc=2|argv0=" ZEMCOM_STANDIN_COMPANION "|argv1=Start_Silent_POI|fds=0,1,2,");
  const auto reported = journal.await(Event::companionStarted);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->code, codes::kTookPart) << "its window counts as taking part";
  EXPECT_GT(reported->value, 0) << "the process id of the start";
  ASSERT_TRUE(peer.command("exit", "exit"));
}

// In a root-owned sticky sub-folder of the host's folder (crossed: nobody may rename another's
// entries there), another user makes tarvex.exe a link to a program of root's. Judged by where it
// leads, it would start that program as the host's user; the link itself is the other user's,
// so it is never followed: the search refuses it, says why, and starts nothing.
TEST_F(CompanionStartTest, LinkOfAnotherUserInASharedFolderIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string shared = host + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // root's program: it would leave a mark if it ever ran.
  const std::string marker = testDir() + "/ran";
  const std::string rootsProgram = testDir() + "/roots-program";
  writeFile(rootsProgram, "#!/bin/sh\ntouch \"" + marker + "\"\n", 0755);
  ASSERT_TRUE(asOtherUser(
      [&] { return ::symlink(rootsProgram.c_str(), (shared + "/tarvex.exe").c_str()) == 0; }));

  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("init", "init"));
  const auto refused = journal.await(Event::searchRefused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, static_cast<std::int32_t>(platform::Distrust::linkOfOther));
  EXPECT_EQ(std::string(refused->textView()), shared + "/tarvex.exe");
  EXPECT_EQ(static_cast<std::uint64_t>(refused->value) >> 32U, kOtherUser) << "the link's owner";
  const auto search = journal.await(Event::searchRun);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->code, codes::kNotFound);
  const auto record = awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::notFound;
  });
  ASSERT_TRUE(record);
  ASSERT_EQ(record->refusals.size(), 1U);
  EXPECT_EQ(record->refusals[0].path, shared + "/tarvex.exe");
  EXPECT_EQ(record->refusals[0].why, static_cast<std::uint32_t>(platform::Distrust::linkOfOther));
  ASSERT_TRUE(peer.command("exit", "exit"));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "root's program never ran";
  EXPECT_TRUE(journal.of(Event::companionStarted).empty());
}

// A companion folder that others may write (as a careless install or an unzip leaves it) is
// refused, and no longer silently: the refusal is journalled with its path and its rule, printed
// under ZEMCOM_DEBUG=1, kept in the launch record, and the latched search says so at each tap.
TEST_F(CompanionStartTest, RefusalIsJournalledPrintedAndKeptWithItsReason) {
  const std::string tools = host + "/Tools";
  ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tools.c_str(), 0777), 0);
  copyProgram(ZEMCOM_STANDIN_COMPANION, tools + "/tarvex.exe");
  setEnvironment("ZEMCOM_DEBUG", "1");
  ParticipantPeer peer("/bin/sh", {"-c", "exec " + shellWordsFor(hostProgram()) + " 2>&1"});
  // The launcher runs beside HX_Init_V01: its line may come before or after "init".
  peer.process().writeLine("init");
  std::optional<std::string> printed;
  bool initialised = false;
  while (!initialised || !printed) {
    const auto line = peer.nextLine();
    ASSERT_TRUE(line) << "init seen: " << initialised << ", refusal seen: " << printed.has_value();
    initialised = initialised || *line == "init";
    if (line->rfind("zemcom: launcher: refused ", 0) == 0) printed = line;
  }
  EXPECT_EQ(*printed, "zemcom: launcher: refused " + tools + ": writable by others (owner uid " +
                          std::to_string(::geteuid()) + ", group " + std::to_string(::getegid()) +
                          ", mode 0777)");
  const auto refused = journal.await(Event::searchRefused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, static_cast<std::int32_t>(platform::Distrust::othersMayWrite));
  EXPECT_EQ(std::string(refused->textView()), tools);
  EXPECT_EQ(static_cast<std::uint64_t>(refused->value) & 07777U, 0777U) << "the mode";
  const auto record = awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::notFound;
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refusalCount, 1U);
  ASSERT_EQ(record->refusals.size(), 1U);
  EXPECT_EQ(record->refusals[0].path, tools);
  EXPECT_EQ(record->refusals[0].mode, 0777U);

  // The failed search is latched for the life of the host, as on the original platform, and
  // each tap tells so.
  ASSERT_TRUE(peer.command("tap", "tapped"));
  const auto skipped = journal.await(Event::launchSkipped);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->code, codes::kSearchFailedBefore);
  EXPECT_TRUE(awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::searchFailedBefore && p.refusalCount == 1;
  })) << "the last search's refusals stay in the record";
  ASSERT_TRUE(peer.command("exit", "exit"));
  EXPECT_TRUE(reportLines(standInReport, 1, 0ms).empty()) << "nothing was started";
}

// A storage card (vfat or exfat mounted with umask=000, here a tmpfs of mode 0777 with 0777
// files, as such a card shows them) holds no companion that another user could not have
// placed: refused. The device's owner trusts it by naming it in the host's environment, and then
// it starts.
TEST_F(CompanionStartTest, CardOpenToAllIsRefusedUntilTheOwnerTrustsIt) {
  const std::string card = host + "/card";
  ASSERT_EQ(::mkdir(card.c_str(), 0755), 0);
  const ForkedOutcome outcome = runForked([&](ForkedReport& report) {
    std::string why;
    if (!enterPrivateMounts(false, why)) report.skip(why);
    if (!mountTmpfs(card, "mode=0777")) {
      report.skip(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
    const std::string companion = card + "/tarvex.exe";
    std::filesystem::copy_file(ZEMCOM_STANDIN_COMPANION, companion);
    report.check(::chmod(companion.c_str(), 0777) == 0, "the card's file is open to all");

    for (const bool trusted : {false, true}) {
      if (trusted) ::setenv("ZEMCOM_TRUSTED_FOLDERS", ("/nowhere:" + card).c_str(), 1);
      ParticipantPeer peer(hostProgram());
      report.check(peer.command("init", "init"), "the host starts");
      const auto result = awaitParticipant(peer.id(), [](const ParticipantView& p) {
        return p.launchResult == participants::LaunchResult::notFound ||
               p.launchResult == participants::LaunchResult::tookPart;
      });
      report.check(result.has_value(), "the launcher comes to an end");
      if (!result) continue;
      if (trusted) {
        report.check(result->launchResult == participants::LaunchResult::tookPart,
                     "a card that the owner trusts: its companion starts");
        report.check(result->foundPath == companion, "from the card");
      } else {
        report.check(result->launchResult == participants::LaunchResult::notFound,
                     "an untrusted card open to all: nothing starts");
        report.check(!result->refusals.empty() && result->refusals[0].path == card &&
                         result->refusals[0].why ==
                             static_cast<std::uint32_t>(platform::Distrust::othersMayWrite),
                     "the card is refused as writable by others");
      }
      report.check(peer.command("exit", "exit"), "the host ends");
      peer.quit();
    }
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
  EXPECT_EQ(reportLines(standInReport, 1, kStartAllowance).size(), 1U) << "started once, trusted";
}

// A companion whose dynamic loader fails (a library it needs is missing) began to run as far as
// the system is concerned, and ends at once with status 127. It is not reported as started:
// the journal and the launch record say that it ended before it took part, with its status.
TEST_F(CompanionStartTest, CompanionThatEndsInItsLoaderIsNotReportedAsStarted) {
  copyProgram(ZEMCOM_LOADER_FAILS, host + "/tarvex.exe");
  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("init", "init"));
  const auto ended = journal.await(Event::companionRefused);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, codes::kEndedAtStart);
  EXPECT_EQ(ended->value, 127) << "the loader's status";
  const auto record = awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::endedAtStart;
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->launchValue, 127);
  EXPECT_FALSE(record->startedRuns);
  EXPECT_TRUE(journal.of(Event::companionStarted).empty());
  ASSERT_TRUE(peer.command("exit", "exit"));
}

// A companion that was started and has not announced its window yet (or never does) gets no
// second one beside it: the tap finds the one started before still running.
TEST_F(CompanionStartTest, TapWhileTheStartedCompanionHasNoWindowYetStartsNoSecond) {
  copyProgram(ZEMCOM_STANDIN_COMPANION, host + "/tarvex.exe");
  ::unsetenv("ZEMCOM_STANDIN_WINDOW");
  // Without a window the stand-in ends at once; a script keeps it running a while first.
  writeFile(host + "/tarvex.exe", "#!/bin/sh\n\"" ZEMCOM_STANDIN_COMPANION "\" \"$@\"\nsleep 20\n",
            0755);
  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("init", "init"));
  const auto record = awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return (p.launchResult == participants::LaunchResult::watching ||
            p.launchResult == participants::LaunchResult::running) &&
           p.startedRuns;
  });
  ASSERT_TRUE(record);
  // The record shows the start before the run that made it has ended; a tap that comes while
  // it ends finds a run in progress and does nothing. The user taps again.
  std::optional<journal::Entry> skipped;
  const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
  while (!skipped && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(peer.command("tap", "tapped"));
    const auto tapRan = std::chrono::steady_clock::now() + 200ms;
    while (!skipped && std::chrono::steady_clock::now() < tapRan) {
      const auto seen = journal.of(Event::launchSkipped);
      if (!seen.empty()) skipped = seen.front();
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->code, codes::kStartedOneRuns);
  EXPECT_EQ(skipped->value, record->startedId);
  EXPECT_EQ(reportLines(standInReport, 1, kStartAllowance).size(), 1U);
  ASSERT_TRUE(peer.command("exit", "exit"));
  // The started script leads a session of its own: it and what it runs go together.
  ::kill(-static_cast<pid_t>(record->startedId), SIGKILL);
}

}  // namespace
}  // namespace zemcom::test
