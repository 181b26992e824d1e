#include "launcher/companion_locator.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace zemcom::launcher {
namespace {

constexpr std::u16string_view kExecutableEnding = u".exe";
constexpr char16_t kSeparator = u'\\';

// Only A to Z are folded: both file names are plain ASCII, so no other letter can make a
// listed name equal to one of them.
constexpr char16_t lowerCased(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

std::u16string lowerCasedCopy(std::u16string_view text) {
  std::u16string copy(text);
  for (char16_t& unit : copy) unit = lowerCased(unit);
  return copy;
}

// `lowerTarget` is lower case already; the listed name is compared as if lower-cased.
bool equalsIgnoringCase(std::u16string_view listed, std::u16string_view lowerTarget) {
  if (listed.size() != lowerTarget.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (lowerCased(listed[i]) != lowerTarget[i]) return false;
  }
  return true;
}

// Only names that end in ".exe" are compared at all. The test is cheap and turns away nearly
// every file of a large tree before the full comparison.
bool hasExecutableEnding(std::u16string_view name) {
  return name.size() >= kExecutableEnding.size() &&
         equalsIgnoringCase(name.substr(name.size() - kExecutableEnding.size()), kExecutableEnding);
}

using Folder = platform::LaunchServices::Folder;

// One listed entry still to visit: a sub-folder to walk, or a matching file to try. It lies
// in the folder at `parentLevel` of the walk's open path.
struct PendingEntry {
  std::size_t parentLevel;
  std::u16string name;  // as listed
  bool isFolder;
};

// Reads one folder's listing: the sub-folders to walk and the files that match, in listed
// order. A match may yet be refused (gone, or not fit to start), so what is listed after it
// is kept too.
class FolderScan final : public platform::FolderEntrySink {
 public:
  FolderScan(std::u16string_view target, std::size_t level, std::vector<PendingEntry>& found)
      : target_(target), level_(level), found_(found) {}

  bool accept(const platform::FolderEntry& entry) override {
    // The listing's own entries for the folder and its parent: walking them never ends.
    if (entry.name == u"." || entry.name == u"..") return true;
    if (entry.isFolder) {
      // A folder is never compared with the target, whatever its name. A symlinked folder
      // is not entered at all: it may lead back up the tree, or anywhere else.
      if (!entry.isSymlink) {
        found_.push_back(PendingEntry{level_, std::u16string(entry.name), true});
      }
      return true;
    }
    // Everything else counts as a file. A symlink to a file counts as that file: it is
    // how an installation may put the companion where we look without moving it. (What it
    // leads to is judged when it is opened.)
    if (hasExecutableEnding(entry.name) && equalsIgnoringCase(entry.name, target_)) {
      found_.push_back(PendingEntry{level_, std::u16string(entry.name), false});
    }
    return true;
  }

 private:
  std::u16string_view target_;
  std::size_t level_;
  std::vector<PendingEntry>& found_;
};

// The folders from the walk's root down to the one it is in, with the device path of the
// deepest. The root and the deepest kOpenFolderLevels stay open; a folder closed to keep that
// bound is opened again by name from its nearest open ancestor, never by its path, so the
// walk never leaves the tree that it opened.
class OpenPath {
 public:
  OpenPath(std::u16string rootPath, std::unique_ptr<Folder> root) : path_(std::move(rootPath)) {
    levels_.push_back(Level{path_.size(), std::move(root)});
  }

  [[nodiscard]] std::size_t depth() const { return levels_.size(); }

  // Back up to the first `levels` folders.
  void truncate(std::size_t levels) {
    levels_.resize(levels);
    path_.resize(levels_.back().pathEnd);
  }

  void descend(std::u16string_view name, std::unique_ptr<Folder> folder) {
    path_.append(name).push_back(kSeparator);
    levels_.push_back(Level{path_.size(), std::move(folder)});
    closeBeyondBound(levels_.size() - 1);
  }

  // The deepest folder, opened again if it was closed; null when that fails (it is gone, or
  // no folder that may be crossed any more).
  Folder* deepest() {
    std::size_t open = levels_.size() - 1;
    while (!levels_[open].folder) --open;  // the root is always open
    for (std::size_t level = open + 1; level < levels_.size(); ++level) {
      const std::size_t begin = levels_[level - 1].pathEnd;
      const std::u16string_view name(path_.data() + begin, levels_[level].pathEnd - begin - 1);
      levels_[level].folder = levels_[level - 1].folder->openSubFolder(name);
      if (!levels_[level].folder) return nullptr;
      closeBeyondBound(level);
    }
    return levels_.back().folder.get();
  }

 private:
  struct Level {
    std::size_t pathEnd;  // where this folder's path ends in path_, its "\" included
    std::unique_ptr<Folder> folder;
  };

  // With `level` just opened, the one kOpenFolderLevels above it goes (never the root).
  void closeBeyondBound(std::size_t level) {
    if (level > kOpenFolderLevels) levels_[level - kOpenFolderLevels].folder.reset();
  }

  std::u16string path_;
  std::vector<Level> levels_;
};

// Lists `folder`, at `level` of the open path, onto the walk's stack: the first listed entry
// ends up on top. A folder that cannot be listed adds nothing, as an empty one.
void scanInto(Folder& folder, std::size_t level, std::u16string_view target,
              std::vector<PendingEntry>& pending) {
  const std::size_t before = pending.size();
  FolderScan scan(target, level, pending);
  if (!folder.list(scan)) pending.resize(before);
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
}

}  // namespace

FoundCompanion CompanionLocator::locate() {
  if (auto found = probeFixedPaths()) return found;
  return searchStorage();
}

FoundCompanion CompanionLocator::probeFixedPaths() {
  for (const auto& [folder, fileName] : {std::pair{kFirstFixedFolder, kFirstFileName},
                                         std::pair{kSecondFixedFolder, kSecondFileName}}) {
    std::u16string path(folder);
    path.append(fileName);
    const std::u16string_view belowRoot = std::u16string_view(path).substr(kFixedPathsRoot.size());
    if (auto program = services_.openFixedProgram(kFixedPathsRoot, belowRoot, refusals_)) {
      return program;
    }
  }
  return nullptr;
}

FoundCompanion CompanionLocator::searchStorage() {
  for (const std::u16string_view fileName : {kFirstFileName, kSecondFileName}) {
    const std::u16string target = lowerCasedCopy(fileName);
    const std::u16string ownFolder = executableFolder();
    if (!ownFolder.empty()) {
      if (auto found = walkFolder(ownFolder, target)) return found;
    }
    for (const std::u16string_view root : kStorageRoots) {
      if (auto found = walkFolder(std::u16string(root), target)) return found;
    }
  }
  return nullptr;
}

// The walk keeps its own stack instead of recursing, so no folder tree is too deep for the
// thread's stack; popping the last-pushed entry first gives the same pre-order a recursive
// walk has: a sub-folder's whole tree before anything its parent lists after it. Each folder's
// listing is read completely when the folder is entered, and the folder is reached from its
// parent's open folder by name, never by a path; of the folders on the way down only a bounded
// number stay open (OpenPath).
//
// Where file names tell letter case apart (Linux), the found file is named by its listed name:
// "\Apps\TARVEX.EXE" exists there and "\Apps\tarvex.exe" does not. Where they do not
// (Windows), it is named by the lower-case target, as the result path always was there.
FoundCompanion CompanionLocator::walkFolder(std::u16string folder, std::u16string_view target) {
  if (folder.empty() || folder.back() != kSeparator) folder.push_back(kSeparator);
  std::unique_ptr<Folder> root = services_.openRoot(folder, refusals_);
  if (!root) return nullptr;
  const bool namedByTarget = services_.fileNamesIgnoreLetterCase();
  OpenPath open(std::move(folder), std::move(root));
  std::vector<PendingEntry> pending;
  scanInto(*open.deepest(), 0, target, pending);

  while (!pending.empty()) {
    PendingEntry entry = std::move(pending.back());
    pending.pop_back();
    open.truncate(entry.parentLevel + 1);
    // The folder it was listed in, opened again if the bound closed it; gone by now: passed
    // over, with what it listed.
    Folder* parent = open.deepest();
    if (parent == nullptr) continue;
    if (entry.isFolder) {
      // A sub-folder that has become a link, or is refused, since it was listed counts as
      // empty.
      std::unique_ptr<Folder> sub = parent->openSubFolder(entry.name);
      if (!sub) continue;
      open.descend(entry.name, std::move(sub));
      scanInto(*open.deepest(), open.depth() - 1, target, pending);
      continue;
    }
    std::u16string name = namedByTarget ? std::u16string(target) : std::move(entry.name);
    // A match that is gone, or may not be started, is passed over: a later one may be fine.
    if (FoundCompanion program = parent->openProgram(name)) return program;
  }
  return nullptr;
}

std::u16string CompanionLocator::executableFolder() {
  const std::u16string executable = services_.executablePath();
  // No path at all: rather than walk the whole file system from "\", leave root 1 out.
  if (executable.empty()) return {};
  const std::size_t last = executable.rfind(kSeparator);
  if (last == std::u16string::npos) return std::u16string(1, kSeparator);
  return executable.substr(0, last + 1);
}

}  // namespace zemcom::launcher
