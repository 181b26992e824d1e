// zemcom-inspect against real processes that load the library: it shows what a host and a
// companion set, follows changes with --watch, and fails clearly without a block or with an
// objects directory that is not safe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "helper_values.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
namespace values = inspect_values;

struct RunResult {
  std::optional<int> exitCode;
  std::string output;
};

// Runs the inspector to its end and collects what it prints (stderr too when asked).
RunResult runInspector(const std::vector<std::string>& arguments, bool withStderr = false) {
  std::string command = "exec '" ZEMCOM_INSPECT_PATH "'";
  for (const auto& argument : arguments) command += " " + argument;
  if (withStderr) command += " 2>&1";
  ChildProcess inspector = ChildProcess::start("/bin/sh", {"-c", command});
  RunResult result;
  while (auto line = inspector.readLine(5s)) result.output += *line + "\n";
  result.exitCode = inspector.wait(5s);
  return result;
}

std::string regexEscaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// True when the JSON text holds "key": value, whatever the spacing.
bool hasMember(const std::string& json, const std::string& key, const std::string& value) {
  return std::regex_search(json, std::regex("\"" + regexEscaped(key) + "\"\\s*:\\s*" +
                                            regexEscaped(value) + "\\s*[,}\\]]"));
}

bool objectExists(const std::string& json, const std::string& name) {
  return std::regex_search(json, std::regex("\"name\"\\s*:\\s*\"" + name +
                                            "\"\\s*,\\s*\"kind\"\\s*:\\s*\"\\w+\"\\s*,\\s*"
                                            "\"exists\"\\s*:\\s*true"));
}

class InspectProcessTest : public IsolatedObjects {
 protected:
  ChildProcess startHelper(const std::string& role) {
    ChildProcess helper = ChildProcess::start(ZEMCOM_SETTINGS_HELPER_PATH, {"--role", role});
    EXPECT_TRUE(helper.waitForLine("ready", 5s)) << role << " did not come up";
    return helper;
  }
};

TEST_F(InspectProcessTest, JsonShowsWhatHostAndCompanionSet) {
  ChildProcess host = startHelper("host");
  ChildProcess companion = startHelper("companion");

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
  EXPECT_TRUE(hasMember(json, "executablePath", std::string("\"") + values::kPathAsJson + "\""));
  EXPECT_TRUE(hasMember(json, "objectsDirectory", "\"" + objectsDir() + "\""));
  for (const char* name : {"zemdllmemfilemap", "ZemStartExtDraw", "ZemFinishExtDraw",
                           "TarvexHandlerStart", "TarvexHandlerFinish", "MUTEXPROTECTHXLISTZEM"}) {
    EXPECT_TRUE(objectExists(json, name)) << name;
  }

  // The inspector is no holder: once both processes are gone, so is the block.
  host.kill(SIGTERM);
  companion.kill(SIGTERM);
  EXPECT_TRUE(host.wait(5s).has_value());
  EXPECT_TRUE(companion.wait(5s).has_value());
  const RunResult after = runInspector({"--json"});
  EXPECT_EQ(after.exitCode, inspect::kExitNoBlock);
  EXPECT_TRUE(hasMember(after.output, "block", "null")) << after.output;
}

TEST_F(InspectProcessTest, WatchShowsEachChange) {
  ChildProcess host = startHelper("host");
  ChildProcess watcher = ChildProcess::start(
      "/bin/sh", {"-c", "exec '" ZEMCOM_INSPECT_PATH "' --watch --json --interval 20 --changes 2"});

  const auto first = watcher.readLine(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(hasMember(*first, "volume", "42")) << *first;

  host.writeLine("volume 9");
  ASSERT_TRUE(host.waitForLine("done", 5s));
  const auto second = watcher.readLine(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(hasMember(*second, "volume", "9")) << *second;
  EXPECT_EQ(watcher.wait(5s), inspect::kExitOk);
}

TEST_F(InspectProcessTest, NoBlockIsAClearFailureAndCreatesNone) {
  const RunResult run = runInspector({}, true);
  EXPECT_EQ(run.exitCode, inspect::kExitNoBlock);
  EXPECT_NE(run.output.find("no shared block in " + objectsDir()), std::string::npos) << run.output;
  struct stat st {};
  EXPECT_NE(::stat((objectsDir() + "/zemdllmemfilemap").c_str(), &st), 0)
      << "the inspector must not create the block";
}

TEST_F(InspectProcessTest, UnsafeObjectsDirectoryIsRefused) {
  struct Case {
    const char* name;
    void (*make)(const std::string& objects, const std::string& runtime);
    const char* failedCheck;
  };
  std::vector<Case> cases = {
      {"symlink",
       [](const std::string& objects, const std::string& runtime) {
         ASSERT_EQ(::mkdir((runtime + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((runtime + "/elsewhere").c_str(), objects.c_str()), 0);
       },
       "is a symlink"},
      {"open to others",
       [](const std::string& objects, const std::string&) {
         ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(objects.c_str(), 0755), 0);
       },
       "has mode 0755, open to others (must be 0700)"},
  };
  // Only root can give a directory away; elsewhere this case cannot be set up.
  if (::geteuid() == 0) {
    cases.push_back({"another owner",
                     [](const std::string& objects, const std::string&) {
                       ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
                       ASSERT_EQ(::chown(objects.c_str(), 65534, 65534), 0);
                     },
                     "is owned by uid 65534, not by this user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(objectsDir());
    ::unlink(objectsDir().c_str());
    removeTree(runtimeDir() + "/elsewhere");
    c.make(objectsDir(), runtimeDir());
    const RunResult run = runInspector({"--json"}, true);
    EXPECT_EQ(run.exitCode, inspect::kExitUnsafeDirectory);
    // The library's own reason: the folder, the location rule, the check that failed.
    const std::string said = "objects directory " + objectsDir() +
                             " (location rule: $XDG_RUNTIME_DIR): " + c.failedCheck;
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not safe to use"), std::string::npos) << run.output;
  }
}

TEST_F(InspectProcessTest, TableExplainsAnObjectWhoseFileOutlivedItsHolders) {
  {
    ChildProcess host = startHelper("host");
    host.kill(SIGTERM);
    EXPECT_TRUE(host.wait(5s).has_value());
  }
  const RunResult run = runInspector({}, true);
  EXPECT_EQ(run.exitCode, inspect::kExitNoBlock);
  const std::regex leftOver(
      "zemdllmemfilemap +mapping +absent \\(its file is left over: no process holds it\\)");
  EXPECT_TRUE(std::regex_search(run.output, leftOver)) << run.output;
}

TEST_F(InspectProcessTest, BadArgumentsAreAUsageError) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--interval", "50"}, {"--watch", "--interval", "5"}, {"--bogus"}}) {
    EXPECT_EQ(runInspector(arguments, true).exitCode, inspect::kExitUsage) << arguments[0];
  }
  const RunResult help = runInspector({"--help"});
  EXPECT_EQ(help.exitCode, inspect::kExitOk);
  for (const char* part :
       {"--json", "--watch", "--interval", "--changes", "Exit status", "XDG_RUNTIME_DIR"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace zemcom::test
