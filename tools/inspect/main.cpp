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
#include "exit_codes.h"
#include "journal/journal_reader.h"
#include "journal_view.h"
#include "render.h"

namespace {

using namespace zemcom::inspect;

struct Options {
  bool json = false;
  bool watch = false;
  unsigned intervalMs = 100;
  unsigned changes = 0;
  bool events = false;
  double sinceSeconds = -1;  // below 0: only events from now on
  std::vector<std::string> sides;
  std::vector<std::string> kinds;
  unsigned count = 0;
};

constexpr const char* kFooter = R"(Exit status:
  0   the block was shown (with --watch: the requested number of changes was shown; with
      --events: the requested number of events was shown)
  2   no block exists: no process has the library loaded
  3   the objects directory is not safe to use (a symlink, not a folder, owned by another
      user, open to others) or cannot be reached; the message names the check that failed
      and the location rule in use; nothing is opened in it
  64  the command line is not valid
  73  --events: the journal cannot be opened or made in the objects directory

--events follows every exchange of every process of yours that has the library loaded: one
line per event (monotonic time in seconds, process id, side, event, change counter, what
happened), or one JSON object per line with --json. While it runs, the library writes each
event into the journal, a ring of 8192 records; when it falls behind, it says how many records
it missed. It never shows a torn record, and no writer ever waits for it.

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
  std::cerr << "zemcom-inspect: " << reason << ".\n"
            << "The objects directory is not safe to use, so nothing was opened in it.\n";
}

// `previous` is the state shown before (watching), or null.
void show(const Observation& seen, const Observation* previous, const Options& options) {
  // A terminal is redrawn in place, with the rows that changed marked; a pipe or a file gets
  // one plain frame after the other.
  const bool terminal = !options.json && outputIsTerminal();
  std::string text =
      options.json ? renderJson(seen, options.watch ? JsonLayout::oneLine : JsonLayout::indented)
                   : renderTable(seen, TableContext{previous, terminal});
  if (previous != nullptr && terminal) text.insert(0, "\x1b[H\x1b[2J");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int watch(BlockSource& source, const Options& options) {
  std::optional<Observation> last;
  unsigned shown = 0;
  for (;;) {
    Observation seen = source.observe();
    if (!last || !(seen == *last)) {
      show(seen, last ? &*last : nullptr, options);
      last = std::move(seen);
      if (options.changes != 0 && ++shown >= options.changes) return kExitOk;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
  }
}

bool wanted(const zemcom::journal::Entry& entry, const Options& options, std::int64_t notBefore) {
  if (entry.time < notBefore) return false;
  if (!options.sides.empty() && std::find(options.sides.begin(), options.sides.end(),
                                          sideName(entry.side)) == options.sides.end()) {
    return false;
  }
  return options.kinds.empty() || std::find(options.kinds.begin(), options.kinds.end(),
                                            entry.eventName()) != options.kinds.end();
}

int followEvents(const zemcom::platform::ObjectNamespace& ns, const Options& options) {
  using zemcom::journal::JournalReader;
  auto reader = JournalReader::open(ns);
  if (!reader) {
    std::cerr << "zemcom-inspect: the journal cannot be opened in " << ns.describe() << ": "
              << ns.explainOpenFailure(zemcom::journal::kJournalName) << ".\n";
    return kExitNoJournal;
  }
  reader->want();
  std::int64_t notBefore = 0;
  if (options.sinceSeconds >= 0) {
    reader->startAtOldest();
    notBefore = zemcom::journal::steadyNanoseconds() -
                static_cast<std::int64_t>(options.sinceSeconds * 1e9);
  }
  if (!options.json) std::fputs(eventTableHeader().c_str(), stdout);
  std::fflush(stdout);

  // Often enough that the ring, a second of the busiest exchange, never runs over.
  constexpr auto kPoll = std::chrono::milliseconds(2);
  constexpr auto kRenewal = std::chrono::milliseconds(250);
  std::vector<zemcom::journal::Entry> batch(256);
  auto renewed = std::chrono::steady_clock::now();
  unsigned shown = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() - renewed >= kRenewal) {
      reader->want();
      renewed = std::chrono::steady_clock::now();
    }
    std::uint64_t missed = 0;
    const std::size_t read = reader->read(batch.data(), batch.size(), missed);
    std::string text;
    if (missed > 0) text += options.json ? missedJsonLine(missed) : missedTableRow(missed);
    for (std::size_t i = 0; i < read; ++i) {
      if (!wanted(batch[i], options, notBefore)) continue;
      text += options.json ? eventJsonLine(batch[i]) : eventTableRow(batch[i]);
      if (options.count != 0 && ++shown >= options.count) break;
    }
    if (!text.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    if (options.count != 0 && shown >= options.count) return kExitOk;
    if (read < batch.size()) std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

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

  auto* eventsFlag = app.add_flag(
      "--events", options.events,
      "Follow the journal: every exchange event of every process of yours, as it happens");
  eventsFlag->excludes(watchFlag);
  app.add_option("--since", options.sinceSeconds,
                 "With --events: start with the events of the last SECONDS still in the journal")
      ->check(CLI::NonNegativeNumber)
      ->needs(eventsFlag);
  const std::vector<std::string> sides = {"host", "companion", "library"};
  app.add_option("--side", options.sides, "With --events: only the events of these sides")
      ->delimiter(',')
      ->check(CLI::IsMember(sides))
      ->needs(eventsFlag);
  std::vector<std::string> kinds(zemcom::journal::kEventNames.begin(),
                                 zemcom::journal::kEventNames.end());
  app.add_option("--kind", options.kinds,
                 "With --events: only these events (comma-separated names, as shown)")
      ->delimiter(',')
      ->check(CLI::IsMember(kinds))
      ->needs(eventsFlag);
  app.add_option("--count", options.count,
                 "With --events: stop after showing this many events (0: run until stopped)")
      ->check(CLI::NonNegativeNumber)
      ->needs(eventsFlag);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  auto ns = zemcom::platform::ObjectNamespace::openDefault();
  if (!ns) {
    printUnsafeDirectory(ns.reason());
    return kExitUnsafeDirectory;
  }
  if (options.events) return followEvents(*ns, options);
  BlockSource source(std::move(*ns));
  if (options.watch) return watch(source, options);

  const Observation seen = source.observe();
  show(seen, nullptr, options);
  if (!seen.block) {
    std::cerr << "zemcom-inspect: no shared block in " << seen.directory
              << ": no process has the library loaded.\n";
    return kExitNoBlock;
  }
  return kExitOk;
}
