// The platform services that finding and starting the companion need: folders held open for
// the search and listed, programs judged fit to start, the running executable's path,
// top-level windows by title, and the start of a found program. Paths are device paths:
// absolute, "\" between folders, no drive letter, UTF-16. Each backend maps them onto its own
// file system.
//
// This header must stay free of operating-system headers; linux/ and win32/ implement it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "native.h"
#include "platform/owned_native.h"

namespace zemcom::platform {

// How the search's folders and programs let go of what they hold (the backend defines these).
namespace backend {
void closeFolder(NativeFolder& folder) noexcept;
void closeProgram(NativeProgram& program) noexcept;
}  // namespace backend

// One entry of a folder listing. The name is only valid during the call that reports it.
struct FolderEntry {
  std::u16string_view name;
  // The entry is a folder, or a symlink that leads to one.
  bool isFolder = false;
  // The entry is a symlink (or, on Windows, a reparse point).
  bool isSymlink = false;
};

// Receives the entries of one listing, one call per entry.
class FolderEntrySink {
 public:
  // False stops the listing: no further entry is reported.
  virtual bool accept(const FolderEntry& entry) = 0;

 protected:
  ~FolderEntrySink() = default;
};

class FoundProgram;

// A folder of the companion search, held open: everything below it is reached from it, by
// name, and never through a path again. On Linux it is a descriptor of the folder, so a
// folder renamed or swapped for a link after it was opened cannot lead the search anywhere
// else; on Windows it is the folder's path.
//
// Trust (Linux): a folder may be crossed only when it is a real folder that belongs to this
// user or to root and that neither group nor others may write; a root-owned folder with the
// sticky bit (such as /tmp) may be crossed as well. A program may be started only when it
// belongs to this user or to root and neither group nor others may write it. The search
// never enters or starts anything else, so no other user can put a program in its way. On
// Windows everything may be crossed and started.
class SearchFolder {
 public:
  // A root of the search, a device path (ending in "\"). Links on the way to it are followed;
  // the folder reached must be one that may be crossed. Nothing when it does not exist or may
  // not be crossed.
  static std::optional<SearchFolder> openRoot(std::u16string_view devicePath);

  SearchFolder(SearchFolder&&) noexcept = default;
  SearchFolder& operator=(SearchFolder&&) noexcept = default;

  // The sub-folder `name` as it is now: nothing when it is no folder, is a link (or a reparse
  // point) by now, or may not be crossed.
  [[nodiscard]] std::optional<SearchFolder> openSubFolder(std::u16string_view name) const;

  // Reports the folder's entries to `sink` in the order the file system gives them,
  // unsorted; "." and ".." may be among them. False, with nothing reported, when the folder
  // cannot be listed.
  [[nodiscard]] bool list(FolderEntrySink& sink) const;

  // The entry at `relativePath` below this folder ("\"-separated, a single name for a listed
  // file) as a program to start. An entry of any kind counts (starting a folder then fails).
  // It is judged by what it leads to: links on the way and a link in its place are followed,
  // and every folder crossed on the way to it, and the entry itself, must pass the trust rule.
  // Nothing when nothing is there or it may not be started.
  [[nodiscard]] std::optional<FoundProgram> openProgram(std::u16string_view relativePath) const;

  // The folder's device path, ending in "\" (what the search names it by).
  [[nodiscard]] const std::u16string& devicePath() const { return native_.get().devicePath; }

  explicit SearchFolder(NativeFolder native) noexcept : native_(std::move(native)) {}

 private:
  OwnedNative<NativeFolder, backend::closeFolder> native_;
};

// A program found by the search and judged fit to start, held so that exactly what was judged
// is started: on Linux a descriptor of the file itself, on Windows its path.
class FoundProgram {
 public:
  FoundProgram(FoundProgram&&) noexcept = default;
  FoundProgram& operator=(FoundProgram&&) noexcept = default;

  // Its device path as the search built it (the program's own name when it runs).
  [[nodiscard]] const std::u16string& devicePath() const { return native_.get().devicePath; }
  [[nodiscard]] const NativeProgram& native() const { return native_.get(); }

  explicit FoundProgram(NativeProgram native) noexcept : native_(std::move(native)) {}

 private:
  OwnedNative<NativeProgram, backend::closeProgram> native_;
};

// True where the file system does not tell letter case apart in names (Windows). There a
// found file is named by the lower-case name that was looked for; elsewhere by the name as
// the folder listed it, the only form under which a case-sensitive file system finds it.
[[nodiscard]] bool fileNamesIgnoreLetterCase();

// The path of the running process's executable file, in a form that the other services
// take (on Windows as the system reports it, drive letter included); empty when the platform
// cannot tell it.
[[nodiscard]] std::u16string executablePath();

// True when some process shows a top-level window with exactly this title.
[[nodiscard]] bool windowExists(std::u16string_view title);

// Starts the found program as a new process with the single argument `argument` (on Windows:
// a command line of the quoted path and the argument, a console of its own), and keeps
// nothing of it: no handle, no child to reap. On Linux the file that the search opened is
// itself executed, not whatever its path names by now. The new process inherits no descriptor
// or handle of the caller beyond the standard streams. True when the program began to run; a
// found entry that is no runnable program (a folder, a file without execute permission)
// gives false.
[[nodiscard]] bool startProgram(const FoundProgram& program, std::u16string_view argument);

// A top-level window title announced by the running process, so that windowExists() finds it:
// on a platform without a window system of ours, through a registry of announcements; on
// Windows, as a real hidden top-level window. The title stays announced while the object
// lives, and vanishes with the process if it ends or crashes.
class WindowAnnouncement {
 public:
  // Nothing when the title cannot be announced (the objects directory is unusable, or the
  // title is empty or longer than kMaxTitleUnits).
  static std::optional<WindowAnnouncement> announce(std::u16string_view title);
  static constexpr std::size_t kMaxTitleUnits = 60;

  struct Held;  // the backend's hold on the title
  // Lets go of the title (the backend's).
  struct Withdraw {
    void operator()(Held* held) const noexcept;
  };

  explicit WindowAnnouncement(std::unique_ptr<Held, Withdraw> held) noexcept
      : held_(std::move(held)) {}

 private:
  std::unique_ptr<Held, Withdraw> held_;
};

}  // namespace zemcom::platform
