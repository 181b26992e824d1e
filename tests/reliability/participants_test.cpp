// Who takes part, over real processes (participant_peer over the built library): a second
// companion beside the first, a companion that forks and is killed, two hosts at once, and
// processes of one user that meet whatever their environment and across a login and a logout.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "journal/event_codes.h"
#include "platform/launch_primitives.h"
#include "reliability/participant_support.h"
#include "support/environment.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "support/report_file.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
using journal::Event;
namespace codes = journal::codes;

class ParticipantsTest : public IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    // The host lives in a folder of its own, with nothing in it to start unless a test puts it
    // there.
    host = testDir() + "/host";
    ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
    copyProgram(ZEMCOM_PARTICIPANT_PEER, host + "/host");
    journal.open();
  }
  ParticipantPeer startHost() { return ParticipantPeer(host + "/host"); }
  static ParticipantPeer startCompanion() { return ParticipantPeer(ZEMCOM_PARTICIPANT_PEER); }

  std::string host;
  JournalFollower journal;
};

// Two companions: the second is journalled as such the moment it takes part, the host's
// launcher starts none beside them (none has a window), and host end releases both.
TEST_F(ParticipantsTest, SecondCompanionIsJournalledNothingIsStartedAndHostEndReleasesBoth) {
  ParticipantPeer first = startCompanion();
  ASSERT_TRUE(first.command("paint", "painting"));
  ASSERT_TRUE(awaitParticipant(first.id(), [](const ParticipantView& p) { return p.inPaintCall; }));
  ParticipantPeer second = startCompanion();
  ASSERT_TRUE(second.command("paint", "painting"));
  ASSERT_TRUE(
      awaitParticipant(second.id(), [](const ParticipantView& p) { return p.inPaintCall; }));
  const auto secondRole = journal.await(Event::roleTaken, [&](const journal::Entry& e) {
    return e.processId == second.id() && e.code == codes::kCompanionRole;
  });
  ASSERT_TRUE(secondRole);
  EXPECT_EQ(secondRole->value, 1) << "one other companion took part already";

  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("init", "init"));
  const auto skipped = journal.await(Event::launchSkipped);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->code, codes::kCompanionAttached);
  EXPECT_TRUE(skipped->value == first.id() || skipped->value == second.id());
  // (A tap now would wake one of them: two companions split the turns between them.)
  ASSERT_TRUE(peer.command("exit", "exit"));
  for (ParticipantPeer* companion : {&first, &second}) {
    EXPECT_TRUE(companion->awaitLineStarting("turn 0 ")) << "released by host end";
    EXPECT_TRUE(companion->awaitLine("paint ended"));
  }
  EXPECT_TRUE(journal.of(Event::searchRun).empty()) << "no search ran beside the companions";
}

// A companion's child made by fork() shares its announcement's lock, but not its part: once
// the companion is killed, its window is gone and it counts no more, whatever the child does,
// and a host's tap starts a companion.
TEST_F(ParticipantsTest, ForkedChildKeepsNoWindowOrPartOfAKilledCompanion) {
  copyProgram(ZEMCOM_STANDIN_COMPANION, host + "/tarvex.exe");
  const std::string report = testDir() + "/standin.report";
  setEnvironment("ZEMCOM_STANDIN_REPORT", report);
  setEnvironment("ZEMCOM_STANDIN_WINDOW", "Kelvo");
  setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "1500");

  ParticipantPeer companion = startCompanion();
  ASSERT_TRUE(companion.command("announce Tarvex", "announced"));
  ASSERT_TRUE(companion.command("paint", "painting"));
  ASSERT_TRUE(awaitParticipant(companion.id(), [](const ParticipantView& p) {
    return (p.roles & participants::kCompanionRole) != 0;
  }));
  companion.process().writeLine("fork");
  const auto child = companion.awaitLineStarting("forked ");
  ASSERT_TRUE(child);
  const pid_t childId = static_cast<pid_t>(std::stol(child->substr(7)));
  ASSERT_GT(childId, 0);
  EXPECT_TRUE(platform::windowExists(u"Tarvex"));
  companion.process().terminate();
  EXPECT_TRUE(companion.process().wait(kStartAllowance).has_value());
  EXPECT_EQ(::kill(childId, 0), 0) << "the child lives on";
  EXPECT_FALSE(platform::windowExists(u"Tarvex")) << "the window went with the companion";
  EXPECT_TRUE(participantsNow().empty()) << "neither it nor its child takes part";

  ParticipantPeer peer = startHost();
  ASSERT_TRUE(peer.command("tap", "tapped"));
  EXPECT_EQ(reportLines(report, 1, kStartAllowance).size(), 1U) << "the tap started a companion";
  ::kill(childId, SIGKILL);
}

// Two hosts at once: the second is journalled as such. They share one block with one
// hostRunning: either one's end tells the companion that the host has gone, while the other
// still runs (docs/behaviour-differences.md).
TEST_F(ParticipantsTest, SecondHostIsJournalledAndOneHostsEndTellsTheCompanion) {
  ParticipantPeer announcer = startCompanion();
  ASSERT_TRUE(announcer.command("announce Tarvex", "announced"));  // nothing is started
  ParticipantPeer first = startHost();
  ASSERT_TRUE(first.command("init", "init"));
  ParticipantPeer second = startHost();
  ASSERT_TRUE(second.command("init", "init"));
  const auto secondRole = journal.await(Event::roleTaken, [&](const journal::Entry& e) {
    return e.processId == second.id() && e.code == codes::kHostRole;
  });
  ASSERT_TRUE(secondRole);
  EXPECT_EQ(secondRole->value, 1) << "one other host ran already";

  ParticipantPeer companion = startCompanion();
  ASSERT_TRUE(companion.command("paint", "painting"));
  ASSERT_TRUE(
      awaitParticipant(companion.id(), [](const ParticipantView& p) { return p.inPaintCall; }));
  ASSERT_TRUE(first.command("exit", "exit"));
  EXPECT_TRUE(companion.awaitLineStarting("turn 0 ")) << "the host's end reached the companion";
  const auto hosts = [] {
    int count = 0;
    for (const ParticipantView& p : participantsNow()) {
      count += (p.roles & participants::kHostRole) != 0 ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(hosts(), 1) << "the second host still takes part";
  ASSERT_TRUE(second.command("exit", "exit"));
  EXPECT_EQ(hosts(), 0);
}

// The host draws frames until the companion takes one. A companion shows that it waits as it
// enters its paint call, just before it drops the frames that came before it was ready (as it
// does for a real host, which draws its next frame soon after): a single frame in between
// would never reach it.
bool handOverFrame(ParticipantPeer& host, ParticipantPeer& companion) {
  const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!host.command("frame", "framed")) return false;
    // A frame it takes is printed before the host's call returns (the companion's next paint
    // call ends it), so the line is there already or the frame was dropped.
    const auto line = companion.process().readLine(100ms);
    if (line && line->rfind("turn 1 ", 0) == 0) return true;
  }
  return false;
}

// Without ZEMCOM_OBJECTS_DIR: processes of one user meet in the home folder of the user
// database, whatever their environment says and whenever they were loaded: a host loaded before
// the login, companions after it with XDG_RUNTIME_DIR of every kind (the session's, /tmp, a
// folder of another user's, one that does not exist, a link, none), and one after the logout.
TEST_F(ParticipantsTest, ProcessesMeetWhateverTheirEnvironmentAndAcrossALoginAndALogout) {
  const ForkedOutcome outcome = runForked(
      [&](ForkedReport& report) {
        std::string why;
        if (!enterPrivateMounts(true, why)) report.skip(why);
        const passwd* entry = ::getpwuid(::geteuid());
        if (entry == nullptr || entry->pw_dir == nullptr) report.skip("no home folder for root");
        struct stat st {};
        const bool runUserExists = ::stat("/run/user", &st) == 0;
        if (!mountTmpfs(entry->pw_dir, "mode=0700") ||
            !(runUserExists ? mountTmpfs("/run/user", "mode=0755")
                            : mountTmpfs("/run", "mode=0755") && ::mkdir("/run/user", 0755) == 0)) {
          report.skip(std::string("cannot mount a private home and /run/user: ") +
                      std::strerror(errno));
        }
        ::unsetenv("ZEMCOM_OBJECTS_DIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        const std::string other = host + "/other-users";
        report.check(::mkdir(other.c_str(), 0700) == 0 && ::chown(other.c_str(), 65534, 65534) == 0,
                     "a folder of another user's");
        const std::string link = host + "/runtime-link";
        report.check(::symlink("/tmp", link.c_str()) == 0, "a link to /tmp");

        // Before the login: no /run/user/<uid>.
        ParticipantPeer peer(host + "/host");
        report.check(peer.command("announce Tarvex", "announced"), "the host shows a window");
        report.check(peer.command("init", "init"), "the host starts before the login");
        report.check(::mkdir("/run/user/0", 0700) == 0, "the login manager makes /run/user/0");
        struct Environment {
          const char* runtimeDir;  // "" unsets
          bool logoutFirst;
        };
        const Environment environments[] = {
            {"/run/user/0", false},  {"/tmp", false},       {other.c_str(), false},
            {"/nonexistent", false}, {link.c_str(), false}, {"", false},
            {"/run/user/0", true},
        };
        for (const Environment& environment : environments) {
          if (environment.logoutFirst) {
            report.check(::rmdir("/run/user/0") == 0, "the logout takes /run/user/0 away");
          }
          if (environment.runtimeDir[0] == '\0') {
            ::unsetenv("XDG_RUNTIME_DIR");
          } else {
            ::setenv("XDG_RUNTIME_DIR", environment.runtimeDir, 1);
          }
          ::setenv("HOME", environment.runtimeDir[0] == '\0' ? "/" : environment.runtimeDir, 1);
          ParticipantPeer companion(ZEMCOM_PARTICIPANT_PEER);
          const std::string what = std::string("a companion with XDG_RUNTIME_DIR=") +
                                   environment.runtimeDir +
                                   (environment.logoutFirst ? " after the logout" : "");
          report.check(companion.command("paint", "painting"), what + " paints");
          report.check(awaitParticipant(companion.id(),
                                        [](const ParticipantView& p) { return p.inPaintCall; })
                           .has_value(),
                       what + " waits for its turn among the objects of the home folder");
          report.check(handOverFrame(peer, companion), what + " takes the host's frame: they meet");
          // The host's end releases the companion, which then ends by itself; the host starts
          // again in the process loaded before the login. (A companion killed asleep in its
          // wait would leave its slot of the event to the kernel's robust lists, which not
          // every leg has: see docs/reliability.md.)
          report.check(peer.command("exit", "exit"), "the host ends");
          report.check(companion.awaitLine("paint ended"), what + " is released by the host's end");
          companion.quit();
          report.check(peer.command("init", "init"), "the host starts again");
        }
        report.check(peer.command("exit", "exit"), "the host ends");
      },
      std::chrono::minutes(5));
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

}  // namespace
}  // namespace zemcom::test
