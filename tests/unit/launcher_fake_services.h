// A scripted stand-in for the launcher's platform services: a device file system built entry
// by entry (listing order is the order of building), listings that fail on demand, folders
// and programs that the trust rule refuses, file names with or without letter case, windows by
// title and process starts that succeed or fail. It records every call, and may hold a call
// until the test lets it go. Safe to use from several threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/launch_seam.h"

namespace zemcom::test {

class FakeLaunchServices final : public platform::LaunchServices {
 public:
  struct Start {
    std::u16string path;
    std::u16string argument;
  };

  FakeLaunchServices() { folders_[u"\\"]; }

  // Adds a file at `path` (and every missing folder above it, in order). A file symlink is
  // listed with the symlink flag.
  void addFile(std::u16string_view path, bool isSymlink = false) {
    std::lock_guard lock(mutex_);
    addEntry(std::u16string(path), false, isSymlink);
  }
  // Adds a folder at `path` (no trailing "\"). A symlinked folder is listed as folder and
  // symlink; its content can be added below it like any folder's.
  void addFolder(std::u16string_view path, bool isSymlink = false) {
    std::lock_guard lock(mutex_);
    addEntry(std::u16string(path), true, isSymlink);
  }
  // Lists a raw entry in `folder` (ending in "\") that names nothing, such as "." or "..".
  void addListedOnly(std::u16string_view folder, std::u16string_view name, bool isFolder) {
    std::lock_guard lock(mutex_);
    folders_[std::u16string(folder)].push_back(Entry{std::u16string(name), isFolder, false});
  }
  void removeFile(std::u16string_view path) {
    std::lock_guard lock(mutex_);
    const std::u16string p(path);
    existing_.erase(p);
    auto& listing = folders_[p.substr(0, p.rfind(u'\\') + 1)];
    std::erase_if(listing, [&](const Entry& e) { return p.ends_with(u"\\" + e.name); });
  }
  // Listing `folder` (ending in "\") fails although it exists.
  void failListing(std::u16string_view folder) {
    std::lock_guard lock(mutex_);
    failing_.emplace(folder);
  }
  // The trust rule refuses the entry at `path` (no trailing "\"): a folder is not crossed, a
  // file is not started.
  void refuse(std::u16string_view path) {
    std::lock_guard lock(mutex_);
    refused_.emplace(path);
  }
  // As on Windows: the found file is to be named by the lower-case target.
  void setNamesIgnoreLetterCase(bool ignore) {
    std::lock_guard lock(mutex_);
    namesIgnoreLetterCase_ = ignore;
  }
  void setExecutablePath(std::u16string path) {
    std::lock_guard lock(mutex_);
    executablePath_ = std::move(path);
  }
  void showWindow(std::u16string title) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(title));
  }
  void setStartSucceeds(bool succeeds) {
    std::lock_guard lock(mutex_);
    startSucceeds_ = succeeds;
  }
  // A started program has this process id, and ends at once with `status` when one is given
  // (as one whose loader failed); otherwise it runs until the watch is over.
  void setStartedProgram(std::uint32_t processId, std::optional<std::uint32_t> status) {
    std::lock_guard lock(mutex_);
    startedId_ = processId;
    startEndsWith_ = status;
  }
  // A started process shows this window at once (as a companion would, later).
  void showWindowOnStart(std::u16string title) {
    std::lock_guard lock(mutex_);
    windowOnStart_ = std::move(title);
  }

  // Holds the next call of any kind until release(); waitUntilHeld() waits for it to arrive.
  void holdNextCall() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
  }
  bool waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool waitForStarts(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return starts_.size() >= count; });
  }

  void clearRecords() {
    std::lock_guard lock(mutex_);
    listings_.clear();
    probes_.clear();
    windowQueries_.clear();
    starts_.clear();
    executablePathCalls_ = 0;
  }
  std::vector<std::u16string> listings() const { return locked(listings_); }
  std::vector<std::u16string> probes() const { return locked(probes_); }
  std::vector<std::u16string> windowQueries() const { return locked(windowQueries_); }
  std::vector<Start> starts() const { return locked(starts_); }
  int executablePathCalls() const { return locked(executablePathCalls_); }
  // The most folders that the walk held open at one time.
  int mostFoldersOpenAtOnce() const { return locked(mostOpen_); }

  std::unique_ptr<Folder> openRoot(std::u16string_view folder,
                                   platform::RefusalSink& refusals) override {
    std::unique_lock lock(mutex_);
    enter(lock);
    return openFolderLocked(std::u16string(folder), refusals);
  }
  std::unique_ptr<Program> openFixedProgram(std::u16string_view root,
                                            std::u16string_view pathBelowRoot,
                                            platform::RefusalSink& refusals) override {
    std::unique_lock lock(mutex_);
    enter(lock);
    std::u16string path(root);
    path.append(pathBelowRoot);
    probes_.push_back(path);
    // Every folder on the way, from the root down, must be one that may be crossed.
    for (std::size_t at = root.size() - 1; at < path.size(); ++at) {
      if (path[at] == u'\\' && refused_.contains(path.substr(0, at))) {
        tell(refusals, path.substr(0, at));
        return nullptr;
      }
    }
    return programLocked(path, refusals);
  }
  bool fileNamesIgnoreLetterCase() override {
    std::lock_guard lock(mutex_);
    return namesIgnoreLetterCase_;
  }
  std::u16string executablePath() override {
    std::unique_lock lock(mutex_);
    enter(lock);
    ++executablePathCalls_;
    return executablePath_;
  }
  bool windowExists(std::u16string_view title) override {
    std::unique_lock lock(mutex_);
    enter(lock);
    windowQueries_.emplace_back(title);
    return windows_.contains(std::u16string(title));
  }
  std::unique_ptr<Started> startProgram(Program& program, std::u16string_view argument) override {
    std::unique_lock lock(mutex_);
    enter(lock);
    starts_.push_back(Start{program.devicePath(), std::u16string(argument)});
    if (startSucceeds_ && !windowOnStart_.empty()) windows_.insert(windowOnStart_);
    changed_.notify_all();
    if (!startSucceeds_) return nullptr;
    return std::make_unique<FakeStarted>(startedId_, startEndsWith_);
  }

 private:
  class FakeStarted final : public Started {
   public:
    FakeStarted(std::uint32_t processId, std::optional<std::uint32_t> status)
        : processId_(processId), status_(status) {}
    [[nodiscard]] std::uint32_t processId() const override { return processId_; }
    [[nodiscard]] std::optional<std::uint32_t> awaitEnd(
        std::chrono::milliseconds timeout) override {
      if (!status_) std::this_thread::sleep_for(timeout);
      return status_;
    }

   private:
    std::uint32_t processId_;
    std::optional<std::uint32_t> status_;
  };

  static void tell(platform::RefusalSink& refusals, const std::u16string& path) {
    std::string utf8;
    for (const char16_t unit : path) utf8.push_back(static_cast<char>(unit));
    refusals.refused(platform::Refusal{utf8, platform::Distrust::othersMayWrite, 0, 0, 0777});
  }

  struct Entry {
    std::u16string name;
    bool isFolder;
    bool isSymlink;
  };

  class FakeProgram final : public Program {
   public:
    explicit FakeProgram(std::u16string path) : path_(std::move(path)) {}
    [[nodiscard]] const std::u16string& devicePath() const override { return path_; }

   private:
    std::u16string path_;
  };

  class FakeFolder final : public Folder {
   public:
    // Made and dropped under the device's lock.
    FakeFolder(FakeLaunchServices& device, std::u16string path, platform::RefusalSink& refusals)
        : device_(device), path_(std::move(path)), refusals_(refusals) {
      device_.mostOpen_ = std::max(device_.mostOpen_, ++device_.open_);
    }
    ~FakeFolder() override {
      std::lock_guard lock(device_.mutex_);
      --device_.open_;
    }
    FakeFolder(const FakeFolder&) = delete;
    FakeFolder& operator=(const FakeFolder&) = delete;
    bool list(platform::FolderEntrySink& sink) override {
      std::vector<Entry> entries;
      {
        std::unique_lock lock(device_.mutex_);
        device_.enter(lock);
        const auto found = device_.folders_.find(path_);
        if (found == device_.folders_.end() || device_.failing_.contains(path_)) return false;
        entries = found->second;
      }
      for (const Entry& e : entries) {
        if (!sink.accept(platform::FolderEntry{e.name, e.isFolder, e.isSymlink})) break;
      }
      return true;
    }
    std::unique_ptr<Folder> openSubFolder(std::u16string_view name) override {
      std::unique_lock lock(device_.mutex_);
      device_.enter(lock);
      const auto listing = device_.folders_.find(path_);
      if (listing == device_.folders_.end()) return nullptr;
      for (const Entry& e : listing->second) {
        // As it is now: a folder that has become a link is not opened.
        if (e.name == name && (!e.isFolder || e.isSymlink)) {
          device_.listings_.push_back(path_ + e.name + u"\\");
          return nullptr;
        }
      }
      return device_.openFolderLocked(path_ + std::u16string(name) + u"\\", refusals_);
    }
    std::unique_ptr<Program> openProgram(std::u16string_view name) override {
      std::unique_lock lock(device_.mutex_);
      device_.enter(lock);
      return device_.programLocked(path_ + std::u16string(name), refusals_);
    }

   private:
    FakeLaunchServices& device_;
    std::u16string path_;
    platform::RefusalSink& refusals_;
  };

  // Opening a folder for the walk is the start of its listing, and recorded as that.
  std::unique_ptr<Folder> openFolderLocked(std::u16string path, platform::RefusalSink& refusals) {
    listings_.push_back(path);
    if (!folders_.contains(path)) return nullptr;
    if (refused_.contains(path.substr(0, path.size() - 1))) {
      tell(refusals, path.substr(0, path.size() - 1));
      return nullptr;
    }
    return std::make_unique<FakeFolder>(*this, std::move(path), refusals);
  }
  // The entry at `path`, found as the file system would: ignoring letter case when set so.
  std::unique_ptr<Program> programLocked(const std::u16string& path,
                                         platform::RefusalSink& refusals) {
    const auto lower = [](std::u16string text) {
      for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
      }
      return text;
    };
    const auto same = [&](const std::u16string& entry) {
      return namesIgnoreLetterCase_ ? lower(entry) == lower(path) : entry == path;
    };
    const auto found = std::find_if(existing_.begin(), existing_.end(), same);
    if (found == existing_.end()) return nullptr;
    if (refused_.contains(*found)) {
      tell(refusals, *found);
      return nullptr;
    }
    return std::make_unique<FakeProgram>(path);
  }

  template <typename T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  void enter(std::unique_lock<std::mutex>& lock) {
    if (!holdNext_) return;
    holdNext_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    holding_ = false;
  }

  void addEntry(const std::u16string& path, bool isFolder, bool isSymlink) {
    if (existing_.contains(path)) return;
    const std::size_t slash = path.rfind(u'\\');
    const std::u16string parent = path.substr(0, slash);
    if (!parent.empty()) addEntry(parent, true, false);
    folders_[path.substr(0, slash + 1)].push_back(
        Entry{path.substr(slash + 1), isFolder, isSymlink});
    existing_.insert(path);
    if (isFolder) folders_[path + u"\\"];
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::u16string, std::vector<Entry>> folders_;  // keyed by path ending in "\"
  std::set<std::u16string> existing_;
  std::set<std::u16string> failing_;
  std::set<std::u16string> refused_;
  bool namesIgnoreLetterCase_ = false;
  std::set<std::u16string> windows_;
  std::u16string windowOnStart_;
  std::u16string executablePath_ = u"\\Program Files\\Host\\host.exe";
  bool startSucceeds_ = true;
  std::uint32_t startedId_ = 0;
  std::optional<std::uint32_t> startEndsWith_;
  bool holdNext_ = false;
  bool holding_ = false;
  bool released_ = false;
  std::vector<std::u16string> listings_;
  std::vector<std::u16string> probes_;
  std::vector<std::u16string> windowQueries_;
  std::vector<Start> starts_;
  int executablePathCalls_ = 0;
  int open_ = 0;
  int mostOpen_ = 0;
};

}  // namespace zemcom::test
