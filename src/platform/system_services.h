// The platform services that finding and starting the companion need: folder listing, the
// existence of a path, the running executable's path, top-level windows by title, and the
// start of a process. Paths are device paths: absolute, "\" between folders, no drive letter,
// UTF-16. Each backend maps them onto its own file system.
//
// This header must stay free of operating-system headers; posix/ and win32/ implement it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemcom::platform {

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

// Reports the entries of `folder` (a device path ending in "\") to `sink` in the order in
// which the file system reports them, unsorted. The listing may include "." and "..".
// False when the folder does not exist or cannot be listed; then nothing was reported.
[[nodiscard]] bool listFolder(std::u16string_view folder, FolderEntrySink& sink);

// As listFolder, for a folder that a listing of its parent reported as a folder and not as a
// symlink: false, with nothing reported, when it is a symlink by the time it is opened. So a
// folder swapped for a link after its parent was listed is never entered.
[[nodiscard]] bool listSubFolder(std::u16string_view folder, FolderEntrySink& sink);

// True when `path` reaches an existing entry of any kind (a folder counts).
[[nodiscard]] bool pathExists(std::u16string_view path);

// The path of the running process's executable file, in a form that the other services
// take (on Windows as the system reports it, drive letter included); empty when the platform
// cannot tell it.
[[nodiscard]] std::u16string executablePath();

// True when some process shows a top-level window with exactly this title.
[[nodiscard]] bool windowExists(std::u16string_view title);

// Starts the executable at `path` as a new process with the single argument `argument` (on
// Windows: a command line of the quoted path and the argument, a console of its own), and
// keeps nothing of it: no handle, no child to reap. The new process inherits no descriptor or
// handle of the caller beyond the standard streams. True when the program began to run; a
// path that names no runnable program (a folder, a file without execute permission, a
// missing file) gives false.
[[nodiscard]] bool startProcess(std::u16string_view path, std::u16string_view argument);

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

  WindowAnnouncement(WindowAnnouncement&&) noexcept;
  WindowAnnouncement& operator=(WindowAnnouncement&&) noexcept;
  WindowAnnouncement(const WindowAnnouncement&) = delete;
  WindowAnnouncement& operator=(const WindowAnnouncement&) = delete;
  ~WindowAnnouncement();

  struct Held;  // the backend's hold on the title

 private:
  explicit WindowAnnouncement(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace zemcom::platform
