// zemcom-inspect: shows the live shared block of the current user, field by field, and which
// named objects exist. It only reads: it never creates the block and never writes to it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "block_source.h"
#include "console.h"
#include "exit_codes.h"
#include "render.h"

namespace {

using namespace zemcom::inspect;

struct Options {
  bool json = false;
  bool watch = false;
  unsigned intervalMs = 100;
  unsigned changes = 0;
};

constexpr const char* kFooter = R"(Exit status:
  0   the block was shown (with --watch: the requested number of changes was shown)
  2   no block exists: no process has the library loaded
  3   the objects directory is not safe to use (a symlink, not a folder, owned by another
      user, open to others) or cannot be reached; the message names the check that failed
      and the location rule in use; nothing is opened in it
  64  the command line is not valid

Where the objects directory is (the same rule as the library's):
  $XDG_RUNTIME_DIR/zemcom  when XDG_RUNTIME_DIR is set;
  /run/user/<uid>/zemcom   else, when /run/user/<uid> is your own folder of mode 0700;
  <home>/.zemcom           else, with <home> from $HOME or, when that is no folder of yours
                           closed to writers, from the user database.
  It must be a real folder owned by you of mode 0700.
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
