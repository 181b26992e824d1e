// zemcom-inspect: shows the live shared block of the current user, field by field, and which
// named objects exist; it never creates the block and never writes to it. With --events it
// follows the journal of exchange events instead, which it turns on while it reads.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "block_source.h"
#include "console.h"
#include "event_capture.h"
#include "exit_codes.h"
#include "journal/journal.h"
#include "render.h"

namespace {

using namespace zemcom::inspect;

// CLI11 writes straight into these fields while it parses, so the object has to outlive the parse.
// The values set here are what a field keeps when its option is absent.
struct Options {
  bool json = false;
  bool watch = false;
  unsigned intervalMs = 100;
  unsigned changes = 0;
  bool events = false;
  EventOptions eventOptions;
};

// Printed below the option list by --help. The raw string keeps the line breaks and the alignment
// as typed. The exit numbers and the ring size are plain text here, so a change to the constants
// has to be repeated by hand.
constexpr const char* kFooter = R"(Exit status:
  0   the block was shown (with --watch: the requested number of changes was shown; with
      --events: the events were shown or written until a bound or Ctrl-C ended them)
  2   no block was shown: no process has the library loaded, or the block is there but
      cannot be read (the message says why, in the words of the open that failed)
  3   the objects directory is not safe to use (a symlink, not a folder, owned by another
      user, open to others) or cannot be reached; the message names the check that failed
      and the location rule in use; nothing is opened in it
  64  the command line is not valid
  65  --from: a line of the capture is no record of --events --json (the message names it)
  66  --from: the capture cannot be read
  73  --events: the journal cannot be opened or made in the objects directory, or the trace
      file cannot be written (it then holds, valid, what was written before)

--events follows every exchange of every process of yours that has the library loaded: one
line per event (monotonic time in seconds, process id, side, event, change counter, what
happened), or one JSON object per line with --json. While it runs, the library writes each
event into the journal, a ring of 8192 records; when it falls behind, it says how many records
it missed. It never shows a torn record, and no writer ever waits for it. --from reads a
capture saved with --json back instead; --trace writes either as a timeline for Perfetto's
UI, chrome://tracing or speedscope. Ctrl-C ends a capture: what was written before it is read,
and the trace file is closed, valid JSON.

Where the objects directory is (the same rule as the library's):
  $ZEMCOM_OBJECTS_DIR  when ZEMCOM_OBJECTS_DIR is set (an absolute path: a place of its own,
                       for tests, a demo or a container);
  <home>/.zemcom       else, with <home> your home folder in the user database ($HOME and
                       $XDG_RUNTIME_DIR are not looked at).
  It must be a real folder owned by you of mode 0700, in a folder nobody else may write.
Besides the block, zemcom-inspect shows the processes that take part as host or companion, what
each host's launcher did last (and which folders or programs the trust rule refused on its
way), and the announced windows.
An object shown as absent whose file is still there is left over: no process holds it, and
the next process to open its name makes a new object of it.
)";

// The library's own rule has refused the directory; its reason says which check failed.
void printUnsafeDirectory(std::string_view reason) {
  // Goes to standard error, so whoever reads the table or the JSON from standard output never
  // finds this message mixed into it. The full stop is added here after the reason.
  std::cerr << "zemcom-inspect: " << reason << ".\n"
            << "The objects directory is not safe to use, so nothing was opened in it.\n";
}

// `previous` is the state shown before (watching), or null.
void show(const Observation& seen, const Observation* previous, const Options& options) {
  // A terminal is redrawn in place, with the rows that changed marked; a pipe or a file gets
  // one plain frame after the other.
  const bool terminal = !options.json && outputIsTerminal();
  // JSON while watching has to stay on one line per state, or a reader that splits at newlines
  // could not tell the documents apart. Only the table gets `previous`, to mark changes; the JSON
  // form shows each state in full.
  std::string text =
      options.json ? renderJson(seen, options.watch ? JsonLayout::oneLine : JsonLayout::indented)
                   : renderTable(seen, TableContext{previous, terminal});
  // Moves the cursor home and clears the screen. The first frame has no `previous`, so what the
  // terminal held before the start is not wiped. Putting the sequence in front of the text sends
  // both in one write.
  if (previous != nullptr && terminal) text.insert(0, "\x1b[H\x1b[2J");
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output to a pipe or file is normally fully buffered; without the flush a reader of
  // --watch would get states late and in lumps.
  std::fflush(stdout);
}

// Looks at the block at a fixed pause and shows a state only when it differs from the last one
// shown. A change that comes and goes between two looks is not seen. With `changes` at 0 the loop
// has no end of its own and runs until the process is stopped.
int watch(BlockSource& source, const Options& options) {
  std::optional<Observation> last;
  unsigned shown = 0;
  for (;;) {
    Observation seen = source.observe();
    // `last` is empty only on the first round, so the first state is shown whatever it holds, even
    // when there is no block.
    if (!last || !(seen == *last)) {
      // Has to come before the move below: it reads `seen` and also points into `last`, which the
      // move overwrites.
      show(seen, last ? &*last : nullptr, options);
      last = std::move(seen);
      // The first state counts too: --changes 3 ends after the first state and two that differ. It
      // returns at once, without another pause.
      if (options.changes != 0 && ++shown >= options.changes) return kExitOk;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
  }
}

}  // namespace

// Parses the command line, then takes the first mode that fits: a saved capture, the live journal,
// watching, or a single look. The order matters, because a capture must work without an objects
// directory, while the other modes need one that passed its checks.
int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Shows the zemcom shared block of the current user: every field by name, the command "
      "and reply areas, and whether each named object exists. The block is only read: "
      "zemcom-inspect never creates it and never changes it.",
      "zemcom-inspect"};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("zemcom-inspect ") + ZEMCOM_VERSION);
  app.add_flag("--json", options.json,
               "Print JSON instead of a table (with --watch: one document per line)");
  // The pointer is kept so that --interval and --changes can require this flag; giving either
  // without --watch is a usage error instead of being silently ignored.
  auto* watchFlag = app.add_flag("-w,--watch", options.watch,
                                 "Keep running and show the block again as it changes");
  app.add_option("-i,--interval", options.intervalMs, "Milliseconds between looks when watching")
      ->check(CLI::Range(10U, 60000U))
      ->default_val(100U)
      ->needs(watchFlag);
  app.add_option("--changes", options.changes,
                 "Stop after showing this many states when watching (0: run until stopped)")
      ->check(CLI::NonNegativeNumber)
      ->needs(watchFlag);

  EventOptions& events = options.eventOptions;
  auto* eventsFlag = app.add_flag(
      "--events", options.events,
      "Follow the journal: every exchange event of every process of yours, as it happens");
  // Either flag rules out the other on the command line, so the dispatch below never has to choose
  // between them.
  eventsFlag->excludes(watchFlag);
  // Values below 0 are refused, so a negative `sinceSeconds` after parsing can only mean that the
  // option was not given. 0 is a value of its own.
  app.add_option("--since", events.sinceSeconds,
                 "With --events: start with the events of the last SECONDS still in the journal "
                 "(with --from: the last SECONDS of the capture)")
      ->check(CLI::NonNegativeNumber)
      ->needs(eventsFlag);
  const std::vector<std::string> sides = {"host", "companion", "library"};
  // The delimiter splits "host,library" into two values, and each is checked against the list by
  // itself.
  app.add_option("--side", events.sides, "With --events: only the events of these sides")
      ->delimiter(',')
      ->check(CLI::IsMember(sides))
      ->needs(eventsFlag);
  // Taken from the journal's own table, so an event added there is accepted here without an edit.
  // Events known only by number, shown as "event<number>", cannot be asked for.
  std::vector<std::string> kinds(zemcom::journal::kEventNames.begin(),
                                 zemcom::journal::kEventNames.end());
  app.add_option("--kind", events.kinds,
                 "With --events: only these events (comma-separated names, as shown)")
      ->delimiter(',')
      ->check(CLI::IsMember(kinds))
      ->needs(eventsFlag);
  app.add_option("--count", events.count,
                 "With --events: stop after this many events (0: run until stopped)")
      ->check(CLI::NonNegativeNumber)
      ->needs(eventsFlag);
  // Unlike --count, an explicit 0 is refused here; having no bound is expressed by leaving the
  // option out.
  app.add_option("--duration", events.durationSeconds,
                 "With --events: stop after SECONDS (with --from: the SECONDS of the capture "
                 "from its first event shown on)")
      ->check(CLI::PositiveNumber)
      ->needs(eventsFlag);
  auto* traceOption =
      app.add_option("--trace", events.tracePath,
                     "With --events: write the events to FILE as a trace in the Trace Event "
                     "Format, for Perfetto's UI, chrome://tracing or speedscope (-: standard "
                     "output), instead of showing them")
          ->type_name("FILE")
          ->needs(eventsFlag);
  // The lookup by name throws when the option is not registered yet, so --json has to be added
  // before this line.
  traceOption->excludes(app.get_option("--json"));
  app.add_option("--from", events.capturePath,
                 "With --events: read the events from FILE, a capture saved from --events "
                 "--json (-: standard input), instead of the live journal")
      ->type_name("FILE")
      ->needs(eventsFlag);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports --help and --version as a ParseError, with code 0. The call prints the
    // help, the version or the error message; its many nonzero codes are then folded into the one
    // that the help text promises.
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  // Copied only now because --json is bound to the outer field, which has no final value until the
  // parse is done.
  events.json = options.json;
  events.producer = std::string("zemcom-inspect ") + ZEMCOM_VERSION;
  // A saved capture needs nothing of the objects directory.
  if (options.events && !events.capturePath.empty()) return readCapture(events);

  auto ns = zemcom::platform::ObjectNamespace::openDefault();
  if (!ns) {
    printUnsafeDirectory(ns.reason());
    return kExitUnsafeDirectory;
  }
  // Must stay ahead of the move below, after which `ns` no longer holds a usable namespace.
  if (options.events) return followJournal(*ns, events);
  BlockSource source(std::move(*ns));
  if (options.watch) return watch(source, options);

  const Observation seen = source.observe();
  // Shown even when there is no block, since the presence of each named object is still worth
  // seeing. The message and exit code 2 follow afterwards.
  show(seen, nullptr, options);
  // Tested before the plain absence below: both cases have no block, and only the problem text
  // tells one that cannot be opened from one that does not exist.
  if (!seen.block && !seen.blockProblem.empty()) {
    std::cerr << "zemcom-inspect: the shared block in " << seen.directory
              << " cannot be read: " << seen.blockProblem << ".\n";
    return kExitNoBlock;
  }
  if (!seen.block) {
    std::cerr << "zemcom-inspect: no shared block in " << seen.directory
              << ": no process has the library loaded.\n";
    return kExitNoBlock;
  }
  return kExitOk;
}
