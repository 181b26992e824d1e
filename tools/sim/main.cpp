// zemcom-sim: stand-in peers over the library. `zemcom-sim host` is a host that a companion
// developer runs against their companion; `zemcom-sim companion` is a companion that a host
// developer runs against their host. Each checks its peer against the protocol and reports
// what it found. Started under the companion's file name (tarvex.exe, tarvexlight.exe), as a
// host's library starts it, the program is the companion, with its options from the
// environment; started as demo_host, it is the demo's host. The command line is read before the
// library is loaded (sim_engine.h).
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool_exit_codes.h"
#include "sim_engine.h"
#include "sim_world.h"

namespace {

using namespace zemcom::sim;
namespace tools = zemcom::tools;

constexpr const char* kExitStatus = R"(Exit status:
  0   the peer kept every rule it was checked against
  3   the library is inert: its objects directory cannot be used (a symlink, owned by another
      user, or open to others) or its objects cannot be opened; ZEMCOM_DEBUG=1 tells why
  64  the command line is not valid
  65  the script has a fault (the message names its line)
  66  the script cannot be read
  69  the peer never took part (no companion waited for a turn, no host gave one), or the
      host went silent without ending
  72  a part of zemcom-sim itself is missing (its engine, zemcom-sim-engine.so)
  73  the report cannot be written
  75  host: another host runs with the same objects directory
  76  the peer broke a rule: the timeline says which, when and how, and so does the report
)";

constexpr const char* kDemoExitStatus = R"(Exit status:
  0   every frame crossed, and each side kept every rule the other checked
  3   the library is inert: its objects directory cannot be used (a symlink, owned by another
      user, or open to others) or its objects cannot be opened; ZEMCOM_DEBUG=1 tells why
  64  the command line is not valid
  69  no companion took part (is tarvex.exe beside demo_host?)
  72  a part of the demo itself is missing (zemcom-sim-engine.so)
  75  another host runs with the same objects directory; end it first, or run the demo in an
      objects directory of its own (scripts/demo.sh does unless told --user-objects)
  76  a side broke a rule: the companion (the timeline says which), or the host, which the
      companion found and told by its own exit status

Environment:
  ZEMCOM_OBJECTS_DIR  where the library keeps its objects (else ~/.zemcom), as for
                   zemcom-inspect, which can watch the demo when it runs with the same value
)";

constexpr const char* kEnvironment = R"(
Environment:
  ZEMCOM_OBJECTS_DIR  where the library keeps its objects (else ~/.zemcom)
  ZEMCOM_SIM_COMPANION_OPTIONS  the companion's options when a host's library starts it as
                   tarvex.exe (with the single argument Start_Silent_POI)
  ZEMCOM_SIM_HOST_PID  the host's process id, for the companion (as --host-pid); the sim host
                   sets it, and so does sh -c 'ZEMCOM_SIM_HOST_PID=$$ exec ./your-host'
docs/sim.md tells the rules, what each check can and cannot see, and the scripts.
)";

// Where the engine lies: beside the program (a build tree, and each copy of the program made
// there), or in lib/zemcom of the install that the program is part of. The program's own path
// is the one the system started, links resolved, so a link named tarvex.exe finds the engine of
// the program it leads to. (A run path would not do: a sanitizer's dlopen looks in its own.)
std::string enginePath() {
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return kEngineModule;
  self.resize(static_cast<std::size_t>(length));
  const std::string folder = self.substr(0, self.find_last_of('/') + 1);
  for (const std::string& candidate :
       {folder + kEngineModule, folder + ZEMCOM_SIM_ENGINE_FROM_BINDIR "/" + kEngineModule}) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return folder + kEngineModule;
}

// The engine, loaded now. Null, with a message, when it cannot be loaded.
const Engine* loadEngine() {
  const std::string path = enginePath();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "zemcom-sim: cannot load %s: %s\n", kEngineModule,
                 ::dlerror());  // NOLINT(concurrency-mt-unsafe): no other thread yet
    return nullptr;
  }
  auto entry = reinterpret_cast<EngineEntry>(::dlsym(module, kEngineSymbol));
  return entry != nullptr ? entry() : nullptr;
}

constexpr const char* kVersionLine = "zemcom-sim " ZEMCOM_VERSION;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string baseName(const char* path) {
  const std::string text = path;
  const auto slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Reads a script into `parsed`; the exit code when it cannot be read or parsed.
template <typename Script, typename Parse>
std::optional<int> readScript(const std::string& path, Script& parsed, Parse parse) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "zemcom-sim: cannot read the script %s\n", path.c_str());
    return tools::kExitNoScript;
  }
  ScriptError error;
  auto script = parse(file, error);
  if (!script) {
    std::fprintf(stderr, "zemcom-sim: %s:%d: %s\n", path.c_str(), error.line,
                 error.message.c_str());
    return tools::kExitBadScript;
  }
  parsed = std::move(*script);
  return std::nullopt;
}

struct HostCommand {
  HostOptions options;
  std::string scriptPath;
  std::optional<std::uint32_t> frames;
  std::optional<double> fps;
  // The demo: its companion is the sim companion beside it, with its own script unless the
  // companion's options name one.
  bool companionIsTheDemos = false;
};

// The demo companion's script, when the options left for it name none of their own.
bool demoCompanionRunsItsOwnScript() {
  const char* options = std::getenv(kCompanionOptionsVariable);
  return options == nullptr || std::string_view(options).find("--script") == std::string::npos;
}

// An option given twice takes its last value: the options that a host leaves for the companion
// it starts come first, the user's after them.
void lastValueWins(CLI::App& app) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The host's two limits and when it ends, which the demo has too: on a machine busy with other
// work a sound companion may take longer than the defaults allow.
void addTimingOptions(CLI::App& app, HostOptions& options) {
  app.add_option("--turn-limit-ms", options.turnLimitMs,
                 "a paint turn longer than this breaks a rule")
      ->check(CLI::Range(1.0, 6000.0))
      ->capture_default_str();
  app.add_option("--companion-wait", options.companionWaitS,
                 "seconds to wait for a companion to take part")
      ->check(CLI::Range(1.0, 3600.0))
      ->capture_default_str();
  app.add_option("--commands", options.commandsBeforeEnd,
                 "after the last frame, serve until this many commands are answered (or none "
                 "came for 6 s); without it, until none came for 300 ms")
      ->check(CLI::Range(1u, 1000000u));
}

void addHostOptions(CLI::App& app, HostCommand& host) {
  lastValueWins(app);
  app.add_option("--script", host.scriptPath,
                 "the host's script: frames, taps, green state, positions, replies, end");
  app.add_option("--frames", host.frames,
                 "frames to draw (150 unless the script says; 30 or more without a script)")
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--fps", host.fps, "frames per second (30 unless the script says)")
      ->check(CLI::Range(1.0, 1000.0));
  app.add_flag("--json", host.options.json,
               "print the report as JSON on standard output, the timeline on standard error");
  app.add_option("--report", host.options.reportPath, "also write the JSON report to this file");
  addTimingOptions(app, host.options);
  app.add_option("--misbehave", host.options.misbehave)
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kHostMisbehaviours),
                                                     std::end(kHostMisbehaviours))))
      ->group("");  // for the tests of the sim companion only
}

int runHostCommand(HostCommand& host) {
  if (!host.scriptPath.empty()) {
    if (auto code = readScript(host.scriptPath, host.options.script, parseHostScript)) return *code;
  }
  HostOptions& options = host.options;
  options.frames = host.frames.value_or(options.script.frames.value_or(150));
  options.framesPerSecond = host.fps.value_or(options.script.framesPerSecond.value_or(30.0));
  if (host.scriptPath.empty()) {
    // The built-in script gives each of its steps a frame of its own.
    if (options.frames < kMinimumFrames) {
      std::fprintf(stderr, "zemcom-sim: without a script the host draws 30 frames or more\n");
      return tools::kExitUsage;
    }
    options.script = defaultHostScript(options.frames);
  }
  // The demo knows what its companion sends, and serves until all of it is answered.
  if (host.companionIsTheDemos && !options.commandsBeforeEnd && demoCompanionRunsItsOwnScript()) {
    options.commandsBeforeEnd = requestsDuringRun(options.script, defaultCompanionScript());
  }
  for (const HostStep& step : options.script.steps) {
    if (step.afterFrame > options.frames) {
      std::fprintf(stderr, "zemcom-sim: the script has a step after frame %u of %u frames\n",
                   step.afterFrame, options.frames);
      return tools::kExitBadScript;
    }
  }
  const Engine* engine = loadEngine();
  return engine != nullptr ? engine->runHost(options) : tools::kExitMissingPart;
}

struct CompanionCommand {
  CompanionOptions options;
  std::string scriptPath;
  int hostPid = 0;
};

void addCompanionOptions(CLI::App& app, CompanionCommand& companion) {
  CompanionOptions& options = companion.options;
  lastValueWins(app);
  app.add_option("--script", companion.scriptPath, "the companion's script: its requests");
  app.add_flag("--json", options.json,
               "print the report as JSON on standard output, the timeline on standard error");
  app.add_option("--report", options.reportPath, "also write the JSON report to this file");
  app.add_option("--draw-ms", options.drawMs, "how long each frame's turn draws")
      ->check(CLI::Range(0.0, 60000.0))
      ->capture_default_str();
  app.add_option("--reply-limit-ms", options.replyLimitMs,
                 "a request answered later than this breaks a rule")
      ->check(CLI::Range(1.0, 5000.0))
      ->capture_default_str();
  app.add_option("--positions-every-ms", options.positionsEveryMs,
                 "the host sends a position at least this often; a longer gap breaks a rule")
      ->check(CLI::Range(1.0, 3600000.0));
  app.add_flag("--frame-numbers", options.frameNumbers,
               "the host numbers its frames one by one in hostPaintValue1");
  app.add_flag("--sim-host", options.simHost,
               "the host is zemcom-sim host: frame numbers, and coordinate answers to check");
  app.add_option("--host-pid", companion.hostPid,
                 "the host's process id, to tell a host that ended without HX_Exit_V01")
      ->envname(kHostPidVariable)
      ->check(CLI::PositiveNumber);
  app.add_option("--idle-limit", options.idleLimitS, "seconds without a turn before it ends")
      ->check(CLI::Range(1.0, 86400.0))
      ->capture_default_str();
  app.add_option("--misbehave", options.misbehave)
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kCompanionMisbehaviours),
                                                     std::end(kCompanionMisbehaviours))))
      ->group("");  // for the tests of the sim host only
}

int runCompanionCommand(CompanionCommand& companion, std::string startedAs) {
  CompanionOptions& options = companion.options;
  if (companion.scriptPath.empty()) {
    options.script = defaultCompanionScript();
  } else if (auto code = readScript(companion.scriptPath, options.script, parseCompanionScript)) {
    return *code;
  }
  options.frameNumbers = options.frameNumbers || options.simHost;
  options.hostPid = companion.hostPid;
  options.startedAs = std::move(startedAs);
  const Engine* engine = loadEngine();
  return engine != nullptr ? engine->runCompanion(options) : tools::kExitMissingPart;
}

int parseAndRun(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help is a "parse error" that exits 0; every other one is a usage error.
    return app.exit(error) == 0 ? tools::kExitOk : tools::kExitUsage;
  }
  return -1;
}

std::string commandLine(int argc, char** argv) {
  std::string text = baseName(argv[0]);
  text += " with " + std::to_string(argc - 1) + " argument(s):";
  if (argc == 1) text += " (none)";
  for (int i = 1; i < argc; ++i) text += std::string(" \"") + argv[i] + "\"";
  return text;
}

// Started by a host's library: the only argument is the launcher's, the options come from the
// environment.
int runAsStartedCompanion(int argc, char** argv) {
  CompanionCommand companion;
  CLI::App app{"zemcom-sim companion, started as " + baseName(argv[0])};
  addCompanionOptions(app, companion);
  const char* given = std::getenv(kCompanionOptionsVariable);
  try {
    app.parse(given != nullptr ? given : "", false);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "zemcom-sim: %s: %s\n", kCompanionOptionsVariable, error.what());
    return tools::kExitUsage;
  }
  return runCompanionCommand(companion, commandLine(argc, argv));
}

// The demo's host: the sim host with the demo's script and its two options.
int runAsDemoHost(int argc, char** argv) {
  HostCommand host;
  CLI::App app{
      "zemcom demo host: starts the demo companion through the library, hands it frames, taps "
      "and positions, serves its commands, and prints what crossed."};
  app.add_option("--frames", host.frames, "frames to draw (150 unless given)")
      ->check(CLI::Range(kMinimumFrames, 1000000u));
  app.add_option("--fps", host.fps, "frames per second (30 unless given)")
      ->check(CLI::Range(1.0, 1000.0));
  addTimingOptions(app, host.options);
  app.set_version_flag("--version", kVersionLine);
  app.footer(kDemoExitStatus);
  if (const int code = parseAndRun(app, argc, argv); code >= 0) return code;
  host.options.companionVerdictCounts = true;
  host.companionIsTheDemos = true;
  host.options.companionEndWaitS = 60.0;
  return runHostCommand(host);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = baseName(argv[0]);
  if (endsWith(name, "tarvex.exe") || endsWith(name, "tarvexlight.exe")) {
    return runAsStartedCompanion(argc, argv);
  }
  if (name == "demo_host") return runAsDemoHost(argc, argv);

  CLI::App app{"zemcom-sim: stand-in peers over the library, each checking the other side"};
  app.set_version_flag("--version", kVersionLine);
  app.require_subcommand(1);
  auto subcommand = [&app](const char* command, const char* description) {
    CLI::App* added = app.add_subcommand(command, description);
    added->footer(std::string(kExitStatus) + kEnvironment);
    return added;
  };
  HostCommand host;
  CLI::App* hostCommand = subcommand(
      "host",
      "a host for a companion developer: frames, taps, green state, positions and replies on a "
      "script; checks the companion's turns, requests, access words and window");
  addHostOptions(*hostCommand, host);
  CompanionCommand companion;
  addCompanionOptions(
      *subcommand("companion",
                  "a companion for a host developer: takes every turn, counts frames and notices, "
                  "sends the script's requests; checks the host's frames, command thread, "
                  "positions and end"),
      companion);
  app.footer(std::string(kExitStatus) + kEnvironment);
  if (const int code = parseAndRun(app, argc, argv); code >= 0) return code;
  if (hostCommand->parsed()) return runHostCommand(host);
  return runCompanionCommand(companion, commandLine(argc, argv));
}
