// zemcom-inspect against real processes that load the library: it shows what a host and a
// companion set, follows changes with --watch, and fails clearly without a block or with an
// objects directory that is not safe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <filesystem>

#include "exit_codes.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/participant_peer.h"
#include "support/settings_peer.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
namespace values = settings_values;

// What a finished run left behind. The exit code is empty when the wait gave none, and an empty
// optional equals no code, so a run that hangs fails the comparison in the test.
struct RunResult {
  std::optional<int> exitCode;
  std::string output;
};

// Runs the inspector to its end and collects what it prints (stderr too when asked).
RunResult runInspector(const std::vector<std::string>& arguments, bool withStderr = false) {
  // With exec the inspector takes the place of the shell, so the process waited for is the
  // inspector itself and its exit code arrives directly.
  std::string command = "exec '" ZEMCOM_INSPECT_PATH "'";
  // The arguments go into the command line unquoted, so they must hold no spaces or characters
  // special to the shell.
  for (const auto& argument : arguments) command += " " + argument;
  // Both streams then share one pipe, and messages on standard error become part of the output
  // that the test searches.
  if (withStderr) command += " 2>&1";
  ChildProcess inspector = ChildProcess::start("/bin/sh", {"-c", command});
  RunResult result;
  while (auto line = inspector.readLine(5s)) result.output += *line + "\n";
  // The output is read first and the end awaited after it: a process that fills the pipe while
  // nobody reads would block and not end.
  result.exitCode = inspector.wait(5s);
  return result;
}

// Puts a backslash before each character that has a meaning in a regular expression, so that paths
// and JSON texts are searched literally: "a.b" becomes "a\.b".
std::string regexEscaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement $& stands for the character matched, and the backslash before it is copied
  // as it is.
  return std::regex_replace(text, special, R"(\$&)");
}

// True when the JSON text holds "key": value, whatever the spacing.
bool hasMember(const std::string& json, const std::string& key, const std::string& value) {
  // The value must be followed by a comma or a closing bracket, so "volume" with 4 does not match
  // "volume":42. The key is found at whatever depth it stands, and a string value has to be passed
  // with its quotes.
  return std::regex_search(json, std::regex("\"" + regexEscaped(key) + "\"\\s*:\\s*" +
                                            regexEscaped(value) + "\\s*[,}\\]]"));
}

// Looks for the entry of one object whose exists is true. It relies on the order name, kind,
// exists within the entry, and the name goes into the pattern unescaped, so it must be free of
// special characters.
bool objectExists(const std::string& json, const std::string& name) {
  return std::regex_search(json, std::regex("\"name\"\\s*:\\s*\"" + name +
                                            "\"\\s*,\\s*\"kind\"\\s*:\\s*\"\\w+\"\\s*,\\s*"
                                            "\"exists\"\\s*:\\s*true"));
}

// The inspector with a terminal as its output: a pseudo-terminal, read until the inspector
// ends or `onOutput` says it has seen enough, within a deadline. `onOutput` gets everything
// read so far and may act on it (change the block); it returns true to stop reading.
template <typename OnOutput>
std::string runOnTerminal(const std::vector<std::string>& arguments, OnOutput onOutput) {
  // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal, and
  // O_CLOEXEC keeps this end of it out of the inspector.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  char side[64];
  if (::ptsname_r(terminal, side, sizeof side) != 0) {
    ADD_FAILURE() << "no name for the pseudo-terminal";
    return {};
  }
  // Owns the strings that argv points into. It must not change once the pointers are taken, and
  // both are built before the fork so that the child need not allocate memory between fork and
  // exec.
  std::vector<std::string> storage{ZEMCOM_INSPECT_PATH};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& argument : storage) argv.push_back(argument.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Opened after setsid has made the child the leader of a new session, and by the child itself,
    // so this descriptor belongs to the inspector's side.
    const int out = ::open(side, O_RDWR);
    // Just standard output becomes the terminal; standard error stays the test's. The child leaves
    // through _exit, which runs no exit handlers and flushes no buffers copied from the test
    // process.
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string output;
  // One limit for the whole run, however much output arrives, so an inspector that goes on
  // printing cannot hold up the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    // The short wait brings the loop back to its deadline even when the terminal is silent. A
    // timeout or an interrupted poll just tries again.
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the inspector has ended and closed the terminal
    output.append(buffer, static_cast<std::size_t>(got));
    // The callback gets the output so far and not just the latest piece, because a text it looks
    // for may be split between two reads.
    done = onOutput(output);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(terminal);
  // The child is killed and reaped before this whichever way the loop ended, so a watch that has
  // no end of its own does not outlive the test.
  return output;
}

// Counts the places where the part begins. The search resumes one character later, so overlapping
// places count too: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs the inspector's program beside peer processes, with the objects in a folder that belongs to
// the test. The tests compare messages with objectsDir(), so the peers and the inspector must use
// that same folder.
class InspectProcessTest : public IsolatedObjects {
 protected:
  // Returns once the peer has printed "ready", so an inspector started next finds its values set.
  // The caller has to keep the result for as long as it needs the block, since the block lives
  // with the processes that hold it.
  ChildProcess startSettingsPeer(const std::string& role) {
    ChildProcess peer = ChildProcess::start(ZEMCOM_SETTINGS_PEER, {"--role", role});
    // An EXPECT and not an ASSERT, because the latter returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(peer.waitForLine("ready", 5s)) << role << " did not come up";
    return peer;
  }
};

TEST_F(InspectProcessTest, JsonShowsWhatHostAndCompanionSet) {
  ChildProcess host = startSettingsPeer("host");
  // Both peers write to the same block, so a single look must show the values of the two together,
  // such as both versions.
  ChildProcess companion = startSettingsPeer("companion");

  const RunResult run = runInspector({"--json"});
  ASSERT_EQ(run.exitCode, inspect::kExitOk) << run.output;
  const std::string& json = run.output;
  EXPECT_TRUE(hasMember(json, "volume", std::to_string(values::kVolume))) << json;
  EXPECT_TRUE(hasMember(json, "hostVersion", std::to_string(values::kHostVersion)));
  EXPECT_TRUE(hasMember(json, "companionVersion", std::to_string(values::kCompanionVersion)));
  EXPECT_TRUE(hasMember(json, "moduleVersion", "10110012"));
  EXPECT_TRUE(hasMember(json, "targetWindow", std::to_string(values::kTargetWindow)));
  EXPECT_TRUE(hasMember(json, "speaking", "1"));
  EXPECT_TRUE(hasMember(json, "hostRunning", "0"));
  // The expected text has its backslashes doubled for JSON while the letter beyond ASCII stays as
  // plain UTF-8. hasMember then escapes it once more for the regular expression.
  EXPECT_TRUE(hasMember(json, "executablePath", std::string("\"") + values::kPathAsJson + "\""));
  EXPECT_TRUE(hasMember(json, "objectsDirectory", "\"" + objectsDir() + "\""));
  for (const char* name : {"zemdllmemfilemap", "ZemStartExtDraw", "ZemFinishExtDraw",
                           "TarvexHandlerStart", "TarvexHandlerFinish", "MUTEXPROTECTHXLISTZEM"}) {
    EXPECT_TRUE(objectExists(json, name)) << name;
  }

  // The inspector is no holder: once both processes are gone, so is the block.
  host.kill(SIGTERM);
  // Both processes are told to end and both are awaited before the next look: while one of them
  // still held the block, the inspector would rightly show it.
  companion.kill(SIGTERM);
  EXPECT_TRUE(host.wait(5s).has_value());
  EXPECT_TRUE(companion.wait(5s).has_value());
  const RunResult after = runInspector({"--json"});
  EXPECT_EQ(after.exitCode, inspect::kExitNoBlock);
  // The failure is told by the exit code alone; a complete document is printed all the same, with
  // null for the block.
  EXPECT_TRUE(hasMember(after.output, "block", "null")) << after.output;
}

TEST_F(InspectProcessTest, WatchShowsEachChange) {
  ChildProcess host = startSettingsPeer("host");
  // The state found at the start counts as the first of the two changes, so the watcher ends by
  // itself after one real change.
  ChildProcess watcher = ChildProcess::start(
      "/bin/sh", {"-c", "exec '" ZEMCOM_INSPECT_PATH "' --watch --json --interval 20 --changes 2"});

  // The first document is read before the volume is set. Otherwise the watcher might look for the
  // first time after the change and then wait for a second one that does not come.
  const auto first = watcher.readLine(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(hasMember(*first, "volume", "42")) << *first;

  host.writeLine("set-volume 9");
  // The peer's "ok" confirms the write, so from here on the watcher's next look can see it.
  ASSERT_TRUE(host.waitForLine("ok", 5s));
  const auto second = watcher.readLine(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(hasMember(*second, "volume", "9")) << *second;
  EXPECT_EQ(watcher.wait(5s), inspect::kExitOk);

  // Each document names its schema and the monotonic time of its look, later for the later one.
  const std::regex stamp(R"(^\{"schemaVersion":1,"monotonicMs":([0-9]+\.[0-9]{3}),)");
  std::smatch firstStamp;
  std::smatch secondStamp;
  ASSERT_TRUE(std::regex_search(*first, firstStamp, stamp)) << *first;
  ASSERT_TRUE(std::regex_search(*second, secondStamp, stamp)) << *second;
  // Strictly later: the two looks are an interval apart, far more than the last of the three
  // decimals.
  EXPECT_LT(std::stod(firstStamp[1]), std::stod(secondStamp[1]));
}

// On a terminal the watch redraws in place and marks what changed; in a pipe (the test above)
// no escape sequence appears.
TEST_F(InspectProcessTest, WatchOnATerminalMarksTheChangedFields) {
  ChildProcess host = startSettingsPeer("host");
  bool changed = false;
  const std::string output = runOnTerminal(
      {"--watch", "--interval", "20", "--changes", "2"}, [&](const std::string& seen) {
        // Once the first state is on the screen, change one field.
        if (!changed && seen.find("executablePath") != std::string::npos) {
          host.writeLine("set-volume 9");
          // Stays false if the peer does not answer, and the assertion after the run then fails.
          // Once true, it keeps later calls from sending the command again.
          changed = host.waitForLine("ok", 5s);
        }
        // Asks for more output until the inspector ends after its second state, so that the redraw
        // is captured whole.
        return false;
      });
  ASSERT_TRUE(changed) << output;
  // Cursor home followed by clear screen starts a redraw. The first state must come without it:
  // were it at the very start, the part before it would be empty and lack "Seen at: ".
  const auto redraw = output.find("\x1b[H\x1b[2J");
  ASSERT_NE(redraw, std::string::npos) << output;
  const std::string before = output.substr(0, redraw);
  const std::string after = output.substr(redraw);

  EXPECT_NE(before.find("Seen at: "), std::string::npos) << before;
  EXPECT_EQ(before.find("\x1b[7m"), std::string::npos) << "nothing to compare the first state with";
  EXPECT_NE(after.find(" ms after the state before"), std::string::npos) << after;
  // The reset follows the value directly, so the reverse video ends with the row and does not run
  // on into the next one.
  EXPECT_NE(after.find("\x1b[7m    1128      4  volume                          9\x1b[0m"),
            std::string::npos)
      << after;
  EXPECT_EQ(occurrences(after, "\x1b[7m"), 2U) << "the legend and the volume, nothing else";
}

TEST_F(InspectProcessTest, NoBlockIsAClearFailureAndCreatesNone) {
  // Standard error is taken in as well, since the explanation is searched for in the output.
  const RunResult run = runInspector({}, true);
  EXPECT_EQ(run.exitCode, inspect::kExitNoBlock);
  EXPECT_NE(run.output.find("no shared block in " + objectsDir()), std::string::npos) << run.output;
  struct stat st {};
  // stat has to fail here: a look that created the file it was looking for would leave a block
  // that no participant made.
  EXPECT_NE(::stat((objectsDir() + "/zemdllmemfilemap").c_str(), &st), 0)
      << "the inspector must not create the block";
}

TEST_F(InspectProcessTest, UnsafeObjectsDirectoryIsRefused) {
  // The set-up steps are plain function pointers, so the lambdas can capture nothing and get the
  // two folders as arguments.
  struct Case {
    const char* name;
    void (*make)(const std::string& objects, const std::string& runtime);
    const char* failedCheck;
  };
  std::vector<Case> cases = {
      {"symlink",
       [](const std::string& objects, const std::string& runtime) {
         // The folder behind the link has the right owner and mode, so the link itself is the one
         // thing to refuse.
         ASSERT_EQ(::mkdir((runtime + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((runtime + "/elsewhere").c_str(), objects.c_str()), 0);
       },
       "is a symlink"},
      {"open to others",
       [](const std::string& objects, const std::string&) {
         ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
         // mkdir takes the umask off the mode it is given; chmod sets exactly 0755, which the
         // message has to repeat.
         ASSERT_EQ(::chmod(objects.c_str(), 0755), 0);
       },
       "has mode 0755, open to others (must be 0700)"},
  };
  // Only root can give a directory away; elsewhere this case cannot be set up.
  if (::geteuid() == 0) {
    cases.push_back({"another owner",
                     [](const std::string& objects, const std::string&) {
                       ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
                       // The mode stays 0700, so the owner alone is wrong and the message must
                       // name the owner and not the mode.
                       ASSERT_EQ(::chown(objects.c_str(), 65534, 65534), 0);
                     },
                     "is owned by uid 65534, not by this user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing at the path. The symlink case leaves a link there, which the
    // unlink that follows takes away.
    removeTree(objectsDir());
    ::unlink(objectsDir().c_str());
    // The link's target lies beside the objects folder and not in it, so it is removed separately;
    // the mkdir of the symlink case fails if it exists.
    removeTree(testDir() + "/elsewhere");
    c.make(objectsDir(), testDir());
    const RunResult run = runInspector({"--json"}, true);
    EXPECT_EQ(run.exitCode, inspect::kExitUnsafeDirectory);
    // The library's own reason: the folder, the location rule, the check that failed.
    const std::string said = "objects directory " + objectsDir() +
                             " (location rule: ZEMCOM_OBJECTS_DIR): " + c.failedCheck;
    // The reason must appear as one unbroken text, so the folder, the rule that chose it and the
    // failed check belong to the same message.
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not safe to use"), std::string::npos) << run.output;
  }
}

TEST_F(InspectProcessTest, TableExplainsAnObjectWhoseFileOutlivedItsHolders) {
  {
    ChildProcess host = startSettingsPeer("host");
    host.kill(SIGTERM);
    // The host must be gone before the look, since a file that a process still holds is a live
    // object and not a left-over one.
    EXPECT_TRUE(host.wait(5s).has_value());
  }
  const RunResult run = runInspector({}, true);
  EXPECT_EQ(run.exitCode, inspect::kExitNoBlock);
  // The parentheses are escaped because they are part of the message, and " +" allows for whatever
  // padding the columns need.
  const std::regex leftOver(
      "zemdllmemfilemap +mapping +absent \\(its file is left over: no process holds it\\)");
  EXPECT_TRUE(std::regex_search(run.output, leftOver)) << run.output;
}

// A block whose file no open accepts: the inspector says why in the library's words, on
// standard error, in the table and in JSON, and ends as when there is no block.
TEST_F(InspectProcessTest, ABlockThatCannotBeReadIsExplained) {
  // No process that loads the library has run yet, so the test makes the folder itself, with the
  // 0700 that the inspector insists on.
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  const std::string block = objectsDir() + "/zemdllmemfilemap";
  const int fd = ::open(block.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The file gets the right size so that its mode is the one thing wrong with it.
  EXPECT_EQ(::ftruncate(fd, sizeof(StatusBlock)), 0);
  // Set on the open file because the umask does not apply here. The descriptor is closed before
  // the look, so nobody holds the file, and yet the wrong mode makes it unusable rather than left
  // over.
  EXPECT_EQ(::fchmod(fd, 0644), 0);
  ::close(fd);
  const std::string reason = block + " has mode 0644, not 0600";

  const RunResult run = runInspector({}, true);
  EXPECT_EQ(run.exitCode, inspect::kExitNoBlock);
  EXPECT_NE(run.output.find("zemcom-inspect: the shared block in " + objectsDir()),
            std::string::npos)
      << run.output;
  // The full stop and newline belong to the message on standard error. The table's line below
  // gives the same reason without the full stop, so the two searches cannot be met by one line.
  EXPECT_NE(run.output.find(" cannot be read: " + reason + ".\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nStatus block: cannot be read: " + reason + "\n"), std::string::npos)
      << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex("zemdllmemfilemap +mapping +unusable")))
      << run.output;

  const RunResult json = runInspector({"--json"});
  EXPECT_EQ(json.exitCode, inspect::kExitNoBlock);
  EXPECT_TRUE(hasMember(json.output, "blockProblem", "\"" + reason + "\"")) << json.output;
  EXPECT_TRUE(hasMember(json.output, "block", "null")) << json.output;
  // The two problems are reported apart: an unusable block says nothing about the record of
  // participants, whose member stays null.
  EXPECT_TRUE(hasMember(json.output, "participantsProblem", "null")) << json.output;
}

TEST_F(InspectProcessTest, BadArgumentsAreAUsageError) {
  // Three kinds of mistake: an interval without a watch to use it, an interval too short for a
  // watch (5, where the other tests pass 20), and an unknown option.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--interval", "50"}, {"--watch", "--interval", "5"}, {"--bogus"}}) {
    EXPECT_EQ(runInspector(arguments, true).exitCode, inspect::kExitUsage) << arguments[0];
  }
  // Standard error is left out here, so the help has to come on standard output, as the answer to
  // a request and not as an error.
  const RunResult help = runInspector({"--help"});
  EXPECT_EQ(help.exitCode, inspect::kExitOk);
  for (const char* part :
       {"--json", "--watch", "--interval", "--changes", "Exit status", "ZEMCOM_OBJECTS_DIR"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
}

// The last search of a host whose companion lies in a folder open to others: the inspector says
// that nothing was found, and which folder the trust rule refused, under which rule.
TEST_F(InspectProcessTest, LastSearchShowsWhatTheTrustRuleRefusedAndWhy) {
  const std::string host = testDir() + "/host";
  const std::string tools = host + "/Tools";
  ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
  // Set by chmod because mkdir would lose the write bits to the umask, and a Tools folder that
  // others cannot write to would not be refused.
  ASSERT_EQ(::chmod(tools.c_str(), 0777), 0);
  // The peer runs from a copy, which places its program in the test's own folder next to Tools;
  // the refusal expected below names that Tools folder.
  std::filesystem::copy_file(ZEMCOM_PARTICIPANT_PEER, host + "/host");
  { std::ofstream(tools + "/tarvex.exe") << "#!/bin/sh\n"; }
  ParticipantPeer peer(host + "/host");
  ASSERT_TRUE(peer.command("init", "init"));
  // Waits until the record holds the result of the search. An inspector started earlier could find
  // the peer without a result.
  ASSERT_TRUE(awaitParticipant(peer.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::notFound;
  }));

  const RunResult json = runInspector({"--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(hasMember(json.output, "result", "\"notFound\"")) << json.output;
  // The folder is refused as a whole, so it counts once; the program inside it adds no refusal of
  // its own, and the path given is the folder's.
  EXPECT_TRUE(hasMember(json.output, "refusalCount", "1")) << json.output;
  EXPECT_TRUE(hasMember(json.output, "path", "\"" + tools + "\"")) << json.output;
  EXPECT_TRUE(hasMember(json.output, "reason", "\"othersMayWrite\"")) << json.output;
  EXPECT_TRUE(hasMember(json.output, "mode", "\"0777\"")) << json.output;

  const RunResult table = runInspector({});
  for (const std::string& part :
       {std::string("last launch: no companion found: the trust rule refused 1 on the way"),
        "refused \"" + tools + "\": writable by others (mode 0777"}) {
    EXPECT_NE(table.output.find(part), std::string::npos) << table.output << "\nlacks: " << part;
  }
  // The peer is told to exit only after both looks, as the inspector shows the last launch under a
  // process that takes part.
  ASSERT_TRUE(peer.command("exit", "exit"));
}

}  // namespace
}  // namespace zemcom::test
