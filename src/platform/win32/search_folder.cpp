// The folders of the companion search, by their paths: listing over FindFirstFileW,
// FindNextFileW and FindClose. A reparse point (a symbolic link, a junction, a mount point) is
// reported as a symlink, and a sub-folder that is one is never opened, so the walk never
// enters a folder that may lead back up the tree or onto another volume. Windows keeps the
// original's trust: whatever the walk finds may be started.
#include <memory>
#include <optional>
#include <string>

#include "device_path.h"
#include "platform/backend.h"
#include "platform/launch_seam.h"
#include "windows_api.h"

namespace zemcom::platform {
namespace {

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) ::FindClose(handle_);
  }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool isOwnOrParent(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

std::u16string_view nameOf(const WIN32_FIND_DATAW& data) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(data.cFileName));
}

// A folder at `path` (a Windows path without a trailing "\"), and no reparse point when
// `allowReparse` is false.
bool isFolder(const std::wstring& path, bool allowReparse) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  return allowReparse || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::optional<std::wstring> withoutTrailingSeparator(std::u16string_view devicePath) {
  auto path = win32::toWindowsPath(devicePath);
  if (!path) return std::nullopt;
  // "\" and "X:\" are roots and keep their separator.
  while (path->size() > 1 && path->back() == L'\\' && (*path)[path->size() - 2] != L':') {
    path->pop_back();
  }
  return path;
}

bool listFolder(std::u16string_view folder, FolderEntrySink& sink) {
  auto pattern = win32::toWindowsPath(folder);
  if (!pattern) return false;
  if (pattern->back() != L'\\') pattern->push_back(L'\\');
  pattern->push_back(L'*');

  WIN32_FIND_DATAW data{};
  const FindHandle listing(::FindFirstFileW(pattern->c_str(), &data));
  if (!listing.valid()) return false;
  // FindNextFileW's end of listing and its failure look alike; either ends the listing.
  do {
    if (isOwnOrParent(data.cFileName)) continue;
    FolderEntry entry;
    entry.name = nameOf(data);
    entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!sink.accept(entry)) break;
  } while (::FindNextFileW(listing.get(), &data));
  return true;
}

bool pathExists(std::u16string_view path) {
  auto windowsPath = win32::toWindowsPath(path);
  // Wildcards would turn the exact path into a pattern that other entries match.
  if (!windowsPath || windowsPath->find_first_of(L"*?") != std::wstring::npos) return false;
  // A find-first on "folder\" finds nothing; on "folder" it finds the folder, which the
  // trailing "\" then requires it to be. (A root, "\" or "X:\", is no entry of any folder and
  // is not found either way.)
  bool mustBeFolder = false;
  if (windowsPath->size() > 1 && windowsPath->back() == L'\\' &&
      (*windowsPath)[windowsPath->size() - 2] != L':' &&
      (*windowsPath)[windowsPath->size() - 2] != L'\\') {
    windowsPath->pop_back();
    mustBeFolder = true;
  }
  WIN32_FIND_DATAW data{};
  const FindHandle found(::FindFirstFileW(windowsPath->c_str(), &data));
  return found.valid() &&
         (!mustBeFolder || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

// A folder of the search, held by its device path (ending in "\\").
class SearchFolder final : public LaunchServices::Folder {
 public:
  explicit SearchFolder(std::u16string devicePath) : devicePath_(std::move(devicePath)) {}

  bool list(FolderEntrySink& sink) override { return listFolder(devicePath_, sink); }

  std::unique_ptr<Folder> openSubFolder(std::u16string_view name) override {
    if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos) return nullptr;
    std::u16string folder = devicePath_;
    folder.append(name);
    // The parent listed it as a plain folder; should it have become a reparse point since, it
    // is not entered. (Between this test and the listing a swap is still possible; the listing
    // then reports what the link leads to, but the walk enters none of its folders that are
    // links.)
    const auto path = withoutTrailingSeparator(folder);
    if (!path || !isFolder(*path, false)) return nullptr;
    folder.push_back(u'\\');
    return std::make_unique<SearchFolder>(std::move(folder));
  }

  std::unique_ptr<LaunchServices::Program> openProgram(std::u16string_view relativePath) override {
    if (relativePath.empty()) return nullptr;
    std::u16string path = devicePath_;
    path.append(relativePath);
    if (!pathExists(path)) return nullptr;
    return std::make_unique<FoundProgramPath>(std::move(path));
  }

 private:
  std::u16string devicePath_;
};

}  // namespace

std::unique_ptr<LaunchServices::Folder> openSearchRoot(std::u16string_view devicePath,
                                                       RefusalSink* /*refusals*/) {
  const auto path = withoutTrailingSeparator(devicePath);
  if (!path || !isFolder(*path, true)) return nullptr;
  std::u16string folder(devicePath);
  if (folder.back() != u'\\') folder.push_back(u'\\');
  return std::make_unique<SearchFolder>(std::move(folder));
}

bool fileNamesIgnoreLetterCase() { return true; }

}  // namespace zemcom::platform
