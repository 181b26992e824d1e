// The primitives of this system that finding and starting the companion is built from: what a
// search's listing reports and the trust rule refuses, the watch of a started program, the
// running executable's path, and window presence (top-level window titles announced and found).
// The launcher reaches the search and the start through launch_seam.h, which tests fake; tools
// and tests use the rest directly. Paths are device paths: absolute, "\" between folders, no
// drive letter, UTF-16. Each backend maps them onto its own file system.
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

// How a started program's watch lets go of what it holds (the backend defines it).
namespace backend {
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

// A title that some process shows a window with, and the processes that show it.
struct AnnouncedWindow {
  std::u16string title;
  std::vector<std::uint32_t> processIds;
};

// Every window title announced now, for tools: on Linux every announcement in the objects
// directory; on Windows the three titles of the companion and every title announced through
// WindowPresence.
[[nodiscard]] std::vector<AnnouncedWindow> announcedWindows();

// A top-level window title announced by the running process, so that windowExists() finds it:
// on a platform without a window system of ours, through a registry of announcements; on
// Windows, as a real hidden top-level window. The title stays announced while the object
// lives, and vanishes with the process if it ends or crashes.
class WindowPresence {
 public:
  // Nothing when the title cannot be announced (the objects directory is unusable, or the
  // title is empty or longer than kMaxTitleUnits).
  static std::optional<WindowPresence> announce(std::u16string_view title);
  static constexpr std::size_t kMaxTitleUnits = 60;

  struct Held;  // the backend's hold on the title
  // Lets go of the title (the backend's).
  struct Withdraw {
    void operator()(Held* held) const noexcept;
  };

  explicit WindowPresence(std::unique_ptr<Held, Withdraw> held) noexcept : held_(std::move(held)) {}

 private:
  std::unique_ptr<Held, Withdraw> held_;
};

}  // namespace zemcom::platform
