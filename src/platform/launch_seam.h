// The launch seam: what the locator and the launcher need from the platform
// (launch_primitives.h), behind one narrow interface, so that tests can run them against a
// scripted fake (listing orders, failures, refusals, windows, starts) as well as against the
// real system (real_launch_seam.cpp). Not on any hot path: one virtual call per folder opened
// or listed, program probed or started.
//
// The walk holds folders open and reaches everything below one from it, by name. Whom the
// platform trusts (which folders may be crossed, links followed, programs started) is the
// platform's matter: a folder or a program that it refuses is not given out, and the refusal is
// told to the search's RefusalSink. Each backend implements Folder over its own file system
// (openSearchRoot below); the real services (systemLaunchServices) hand out its folders as
// they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_primitives.h"

namespace zemcom::platform {

class LaunchServices {
 public:
  // A program found and judged fit to start, held until it is started or let go.
  class Program {
   public:
    virtual ~Program() = default;
    // Its device path, as the search built it.
    [[nodiscard]] virtual const std::u16string& devicePath() const = 0;
  };

  // A folder held open by the walk: everything below it is reached from it, by name, and
  // never through a path again.
  class Folder {
   public:
    virtual ~Folder() = default;
    // The entries in the platform's order, unsorted, "." and ".." possibly among them; false,
    // with nothing reported, when the folder cannot be listed.
    virtual bool list(FolderEntrySink& sink) = 0;
    // The sub-folder `name`, as it is now: nothing when it is no longer a folder, is a link
    // (or a reparse point) by now, or may not be crossed.
    virtual std::unique_ptr<Folder> openSubFolder(std::u16string_view name) = 0;
    // The entry at `relativePath` below this folder ("\"-separated, a single name for a
    // listed file) as a program to start. An entry of any kind counts (starting a folder then
    // fails). Links on the way and in its place are followed when they may be, and what they
    // lead to judged. Nothing when nothing is there or it may not be started.
    virtual std::unique_ptr<Program> openProgram(std::u16string_view relativePath) = 0;
  };

  // A program that began to run, watched for a while (StartedProgram).
  class Started {
   public:
    virtual ~Started() = default;
    [[nodiscard]] virtual std::uint32_t processId() const = 0;
    // Its exit status when it ended within `timeout`; nothing while it runs, or once the
    // watch is over.
    [[nodiscard]] virtual std::optional<std::uint32_t> awaitEnd(
        std::chrono::milliseconds timeout) = 0;
  };

  virtual ~LaunchServices() = default;

  // A root of the walk (a device path ending in "\"); nothing when it cannot be opened or may
  // not be crossed. Refusals of the trust rule, at the root and everywhere below it, go to
  // `refusals`, which outlives every folder and program opened from the root.
  virtual std::unique_ptr<Folder> openRoot(std::u16string_view folder,
                                           platform::RefusalSink& refusals) = 0;
  // A fixed install path: `pathBelowRoot` ("\"-separated) below the storage folder `root`,
  // an entry of any kind (a folder passes as well), reached only through folders that may be
  // crossed and itself fit to start. Nothing when nothing is there or it may not be started.
  virtual std::unique_ptr<Program> openFixedProgram(std::u16string_view root,
                                                    std::u16string_view pathBelowRoot,
                                                    platform::RefusalSink& refusals) = 0;
  // True where file names do not tell letter case apart; the found file is then named by the
  // lower-case name looked for, elsewhere by its listed name.
  virtual bool fileNamesIgnoreLetterCase() = 0;
  // The running executable's device path; empty when unknown.
  virtual std::u16string executablePath() = 0;
  // True when a top-level window with exactly this title exists.
  virtual bool windowExists(std::u16string_view title) = 0;
  // Starts `program` (one this object gave out) with the single argument `argument`; its watch
  // when the program began to run, nothing when it did not.
  virtual std::unique_ptr<Started> startProgram(Program& program, std::u16string_view argument) = 0;
};

// The real services of this platform (real_launch_seam.cpp). Stateless; lives for the process.
[[nodiscard]] LaunchServices& systemLaunchServices();

// A root of the companion search on this system, a device path (ending in "\"), as the
// backend's own folder. Nothing when it does not exist or may not be crossed. Refusals here and
// below this root go to `refusals` (when not null), which must outlive every folder and program
// opened from it.
//
// On Linux a folder is a descriptor of it, so a folder renamed or swapped for a link after it
// was opened cannot lead the search anywhere else; on Windows it is the folder's path. Trust
// (Linux, linux/folder_trust.h): a folder may be crossed, a link followed and a program started
// only when no other user can change it: it belongs to this user or to root, and nobody else
// may write it (a group that holds only this user aside; a sticky folder of root's such as /tmp
// may be crossed), or it lies in a folder that the device's owner trusts. That holds for every
// folder from "/" down, since the program is started by its path: the program that its path
// names when it starts is the one that was judged. The search never enters, follows or starts
// anything else, so no other user can put a program in its way. On Windows everything may be
// crossed and started.
[[nodiscard]] std::unique_ptr<LaunchServices::Folder> openSearchRoot(
    std::u16string_view devicePath, RefusalSink* refusals = nullptr);

// A program that the search found, named by its device path (the program's own name when it
// runs), which is all that starting it needs on either system.
class FoundProgramPath final : public LaunchServices::Program {
 public:
  explicit FoundProgramPath(std::u16string devicePath) : devicePath_(std::move(devicePath)) {}
  [[nodiscard]] const std::u16string& devicePath() const override { return devicePath_; }

 private:
  std::u16string devicePath_;
};

// Starts `program` by its device path as a new process with the single argument `argument` (on
// Windows: a command line of the quoted path and the argument, a console of its own). The
// program sees that path as its own name (argv[0], a script's $0), and inherits no descriptor
// or handle of the caller beyond the standard streams. Its watch, when the program began to
// run; nothing when it did not (a found entry that is no runnable program: a folder, a file
// without execute permission).
[[nodiscard]] std::optional<StartedProgram> startProgram(const LaunchServices::Program& program,
                                                         std::u16string_view argument);

}  // namespace zemcom::platform
