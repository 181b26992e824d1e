#include "launcher/companion_locator.h"

#include <optional>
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

// Reads one folder's listing: the sub-folders to walk, in listed order, and the first file
// that matches. Everything listed after that file is irrelevant, so the listing stops there.
class FolderScan final : public platform::FolderEntrySink {
 public:
  FolderScan(std::u16string_view target, std::vector<std::u16string>& subFolders)
      : target_(target), subFolders_(subFolders) {}

  bool accept(const platform::FolderEntry& entry) override {
    // The listing's own entries for the folder and its parent: walking them never ends.
    if (entry.name == u"." || entry.name == u"..") return true;
    if (entry.isFolder) {
      // A folder is never compared with the target, whatever its name. A symlinked folder
      // is not entered at all: it may lead back up the tree, or anywhere else.
      if (!entry.isSymlink) subFolders_.emplace_back(entry.name);
      return true;
    }
    // Everything else counts as a file. A symlink to a file counts as that file: it is
    // how an installation may put the companion where we look without moving it.
    if (hasExecutableEnding(entry.name) && equalsIgnoringCase(entry.name, target_)) {
      match.emplace(entry.name);
      return false;
    }
    return true;
  }

  std::optional<std::u16string> match;

 private:
  std::u16string_view target_;
  std::vector<std::u16string>& subFolders_;
};

// One item of the walk's own stack: a folder still to walk, or a match that waits until the
// sub-folders listed before it have been walked.
struct PendingWalk {
  std::u16string folder;  // ends in "\"
  std::optional<std::u16string> matchName;
  // Listed by its parent as a folder, not a link; it must still be no link when it is opened.
  bool isSubFolder = false;
};

}  // namespace

bool CompanionLocator::locateCompanion(std::u16string& path) {
  if (probeFixedPaths(path)) return true;
  return searchStorage(path);
}

bool CompanionLocator::probeFixedPaths(std::u16string& path) {
  path.assign(kFirstFixedFolder).append(state_.firstFileName);
  if (pathExists(path)) return true;
  path.assign(kSecondFixedFolder).append(state_.secondFileName);
  return pathExists(path);
}

bool CompanionLocator::searchStorage(std::u16string& path) {
  state_.searchFound = false;
  for (const std::u16string* fileName : {&state_.firstFileName, &state_.secondFileName}) {
    state_.searchTarget = lowerCasedCopy(*fileName);
    const std::u16string ownFolder = executableFolder();
    if (!ownFolder.empty()) walkFolder(ownFolder);
    for (const std::u16string_view root : kStorageRoots) {
      if (state_.searchFound) break;
      walkFolder(std::u16string(root));
    }
    path.assign(state_.foundFolder).push_back(kSeparator);
    path.append(state_.searchFound ? state_.foundName : state_.searchTarget);
    if (state_.searchFound) break;
  }
  return state_.searchFound;
}

// The walk keeps its own stack instead of recursing, so no folder tree is too deep for the
// thread's stack; popping the last-pushed item first gives the same pre-order a recursive walk
// has: a sub-folder's whole tree before anything its parent lists after it. Each folder's
// listing is read completely when the folder is entered and closed at once, so a deep tree
// holds no open listing per level.
//
// The result path is built from the name as the listing gave it, not from the lower-case
// target: on a file system that tells letter case apart, "\Apps\TARVEX.EXE" exists and
// "\Apps\tarvex.exe" does not. Where letter case does not matter, both name the same file.
void CompanionLocator::walkFolder(std::u16string folder) {
  if (folder.empty() || folder.back() != kSeparator) folder.push_back(kSeparator);
  std::vector<PendingWalk> pending;
  pending.push_back(PendingWalk{std::move(folder), std::nullopt});
  std::vector<std::u16string> subFolders;

  while (!pending.empty()) {
    PendingWalk item = std::move(pending.back());
    pending.pop_back();
    if (item.matchName) {
      state_.searchFound = true;
      item.folder.pop_back();
      state_.foundFolder = std::move(item.folder);
      state_.foundName = std::move(*item.matchName);
      return;
    }
    subFolders.clear();
    FolderScan scan(state_.searchTarget, subFolders);
    // A folder that cannot be listed counts as empty; so does a sub-folder that another
    // process has swapped for a link since its parent was listed.
    const bool listed = item.isSubFolder ? services_.listSubFolder(item.folder, scan)
                                         : services_.listFolder(item.folder, scan);
    if (!listed) continue;
    if (scan.match) pending.push_back(PendingWalk{item.folder, std::move(scan.match)});
    for (auto name = subFolders.rbegin(); name != subFolders.rend(); ++name) {
      std::u16string path;
      path.reserve(item.folder.size() + name->size() + 1);
      path.append(item.folder).append(*name).push_back(kSeparator);
      pending.push_back(PendingWalk{std::move(path), std::nullopt, true});
    }
  }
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
