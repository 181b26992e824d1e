// The platform services that finding and starting the companion need: folders held open for
// the search and listed, programs judged fit to start, the running executable's path,
// top-level windows by title, and the start of a found program. Paths are device paths:
// absolute, "\" between folders, no drive letter, UTF-16. Each backend maps them onto its own
// file system.
//
// This header must stay free of operating-system headers; linux/ and win32/ implement it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native.h"
#include "platform/owned_native.h"

namespace zemcom::platform {

// How the search's folders and programs, and a started program's watch, let go of what they
// hold (the backend defines these).
namespace backend {
void closeFolder(NativeFolder& folder) noexcept;
void closeProgram(NativeProgram& program) noexcept;
void closeStarted(NativeStarted& started) noexcept;
}  // namespace backend

// Why the trust rule refused a folder, a program or a link on the search's way (Linux; on
// Windows nothing is refused).
enum class Distrust : std::uint8_t {
  none = 0,
  otherOwner = 1,      // it belongs to another user, neither this user nor root
  groupMayWrite = 2,   // its group may write it, and the group holds other users
  othersMayWrite = 3,  // everybody may write it (and it is no sticky folder of root's)
  linkOfOther = 4,     // a link that belongs to another user
};

// What each refusal is called in messages, the journal's readers and the inspector.
[[nodiscard]] constexpr std::string_view distrustName(Distrust why) {
  switch (why) {
    case Distrust::none:
      return "trusted";
    case Distrust::otherOwner:
      return "owned by another user";
    case Distrust::groupMayWrite:
      return "writable by a group that holds other users";
    case Distrust::othersMayWrite:
      return "writable by others";
    case Distrust::linkOfOther:
      return "a link owned by another user";
  }
  return "refused";
}

// One entry that the search would have crossed, followed or started, and that the trust rule
// refused, with what the rule looked at.
struct Refusal {
  std::string_view path;  // as the file system names it (UTF-8); valid during the call only
  Distrust why = Distrust::none;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};

// Told of every refusal of a search, as it happens.
class RefusalSink {
 public:
  virtual void refused(const Refusal& refusal) = 0;

 protected:
  ~RefusalSink() = default;
};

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
// Trust (Linux, linux/folder_trust.h): a folder may be crossed, a link followed and a program
// started only when no other user can change it: it belongs to this user or to root, and
// nobody else may write it (a group that holds only this user aside; a sticky folder of root's
// such as /tmp may be crossed), or it lies in a folder that the device's owner trusts. That
// holds for every folder from "/" down, since the program is started by its path. The search
// never enters, follows or starts anything else, so no other user can put a program in its
// way; each refusal is told to the search's RefusalSink. On Windows everything may be crossed
// and started.
class SearchFolder {
 public:
  // A root of the search, a device path (ending in "\"). Every folder and link from "/" to it
  // must pass the trust rule, and so must the folder reached. Nothing when it does not exist or
  // may not be crossed. Refusals here and below this root go to `refusals` (when not null),
  // which must outlive every folder and program opened from this root.
  static std::optional<SearchFolder> openRoot(std::u16string_view devicePath,
                                              RefusalSink* refusals = nullptr);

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
  // Links on the way and a link in its place are followed when the trust rule lets them be,
  // and every folder crossed on the way to what they lead to, and that entry itself, must pass
  // the rule. Nothing when nothing is there or it may not be started.
  [[nodiscard]] std::optional<FoundProgram> openProgram(std::u16string_view relativePath) const;

  // The folder's device path, ending in "\" (what the search names it by).
  [[nodiscard]] const std::u16string& devicePath() const { return native_.get().devicePath; }

  explicit SearchFolder(NativeFolder native) noexcept : native_(std::move(native)) {}

 private:
  OwnedNative<NativeFolder, backend::closeFolder> native_;
};

// A program found by the search and judged fit to start: its path. Nobody but this user and
// root can change any folder on that path (the trust rule), so the program that its path names
// when it starts is the one that was judged.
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

// A program that has begun to run, watched for a little while: one that ends at once (its
// loader or its script's interpreter failed after the system had started it) is told from one
// that runs. Letting go of the watch keeps nothing of the program: no handle, no child.
class StartedProgram {
 public:
  StartedProgram(StartedProgram&&) noexcept = default;
  StartedProgram& operator=(StartedProgram&&) noexcept = default;

  // The new process's id.
  [[nodiscard]] std::uint32_t processId() const;
  // Waits up to `timeout` for the program to end: its exit status when it ended (on Linux a
  // signal n as 128 + n), nothing while it runs. The watch itself ends after a few seconds on
  // Linux; from then on this gives nothing.
  [[nodiscard]] std::optional<std::uint32_t> awaitEnd(std::chrono::milliseconds timeout);

  explicit StartedProgram(NativeStarted native) noexcept : native_(native) {}

 private:
  OwnedNative<NativeStarted, backend::closeStarted> native_;
};

// True where the file system does not tell letter case apart in names (Windows). There a
// found file is named by the lower-case name that was looked for; elsewhere by the name as
// the folder listed it, the only form under which a case-sensitive file system finds it.
[[nodiscard]] bool fileNamesIgnoreLetterCase();

// A device path as the system's own tools name it, in UTF-8: on Linux the file system's path
// ("/Storage Card/tarvex.exe"), on Windows the device path itself. For messages and the record
// of participants; empty when it cannot be written so.
[[nodiscard]] std::string systemPathOf(std::u16string_view devicePath);

// The path of the running process's executable file, in a form that the other services
// take (on Windows as the system reports it, drive letter included); empty when the platform
// cannot tell it.
[[nodiscard]] std::u16string executablePath();

// True when some process shows a top-level window with exactly this title.
[[nodiscard]] bool windowExists(std::u16string_view title);

// Starts the found program by its path as a new process with the single argument `argument`
// (on Windows: a command line of the quoted path and the argument, a console of its own). The
// program sees that path as its own name (argv[0], a script's $0), and inherits no descriptor
// or handle of the caller beyond the standard streams. Its watch, when the program began to
// run; nothing when it did not (a found entry that is no runnable program: a folder, a file
// without execute permission).
[[nodiscard]] std::optional<StartedProgram> startProgram(const FoundProgram& program,
                                                         std::u16string_view argument);

// A title that some process shows a window with, and the processes that show it.
struct AnnouncedWindow {
  std::u16string title;
  std::vector<std::uint32_t> processIds;
};

// Every window title announced now, for tools: on Linux every announcement in the objects
// directory; on Windows the three titles of the companion and every title announced through
// WindowAnnouncement.
[[nodiscard]] std::vector<AnnouncedWindow> announcedWindows();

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
