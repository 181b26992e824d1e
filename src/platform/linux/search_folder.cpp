// The folders of the companion search, held as O_PATH descriptors. A root is opened by its
// path; everything below it is opened from its parent's descriptor by name with O_NOFOLLOW,
// so no path is ever looked up again: a folder renamed, or swapped for a link, after the
// search opened it cannot lead the search out of the tree. Every folder crossed and every
// program found must pass the trust rule (trust_rule.h).
//
// Listing reads a fresh descriptor of the folder itself; the type of each entry comes from
// d_type, so a listing costs no stat per entry; only symlinks (and file systems that report
// no type) are looked at more closely. A symlink is reported as what it leads to, flagged as
// a symlink; one that leads nowhere is no entry at all and is left out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "device_path.h"
#include "platform/backend.h"
#include "trust_rule.h"
#include "unicode/utf.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;

class DirectoryStream {
 public:
  explicit DirectoryStream(int fd) : stream_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (stream_ == nullptr && fd >= 0) ::close(fd);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  [[nodiscard]] DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

// Fills the flags of one entry; false when the entry is to be left out.
bool classify(int directoryFd, const dirent& entry, FolderEntry& out) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(directoryFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  }
  out.isSymlink = type == DT_LNK;
  if (out.isSymlink) {
    struct stat target {};
    if (::fstatat(directoryFd, entry.d_name, &target, 0) != 0) return false;
    out.isFolder = S_ISDIR(target.st_mode);
  } else {
    out.isFolder = type == DT_DIR;
  }
  return true;
}

// One name of a folder: no separator, not "." or "..".
std::optional<std::string> entryName(std::u16string_view name) {
  auto utf8 = unicode::utf8FromUtf16(name);
  if (!utf8 || utf8->empty() || *utf8 == "." || *utf8 == ".." ||
      utf8->find('/') != std::string::npos) {
    return std::nullopt;
  }
  return utf8;
}

std::optional<SearchFolder> crossable(linux_os::UniqueFd fd, std::u16string devicePath) {
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !linux_os::mayCross(st)) return std::nullopt;
  if (devicePath.empty() || devicePath.back() != u'\\') devicePath.push_back(u'\\');
  return SearchFolder(NativeFolder{fd.release(), std::move(devicePath)});
}

// The components of a link's target, last first, so that the next one is at the back.
void pushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    pending.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

std::optional<std::string> linkTarget(int linkFd) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::optional<SearchFolder> SearchFolder::openRoot(std::u16string_view devicePath) {
  const auto path = linux_os::toPosixPath(devicePath);
  if (!path) return std::nullopt;
  linux_os::UniqueFd fd(::open(path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return crossable(std::move(fd), std::u16string(devicePath));
}

void backend::closeFolder(NativeFolder& folder) noexcept {
  linux_os::UniqueFd(folder.fd).reset();
  folder = NativeFolder{};
}

std::optional<SearchFolder> SearchFolder::openSubFolder(std::u16string_view name) const {
  const auto utf8 = entryName(name);
  if (!utf8) return std::nullopt;
  linux_os::UniqueFd fd(
      ::openat(native_.get().fd, utf8->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::u16string devicePath;
  devicePath.reserve(native_.get().devicePath.size() + name.size() + 1);
  devicePath.append(native_.get().devicePath).append(name);
  return crossable(std::move(fd), std::move(devicePath));
}

bool SearchFolder::list(FolderEntrySink& sink) const {
  // An O_PATH descriptor cannot be read; a new one of the same folder can, and it moves no
  // offset of ours.
  DirectoryStream stream(
      ::openat(native_.get().fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (stream.get() == nullptr) return false;
  const int directoryFd = ::dirfd(stream.get());

  std::u16string name;
  // readdir's end of listing and its failure look alike; either ends the listing, as a
  // listing that reports no further entry does.
  // Each listing has a stream of its own, and glibc's readdir is safe on distinct streams.
  while (const dirent* entry = ::readdir(stream.get())) {  // NOLINT(concurrency-mt-unsafe)
    name.clear();
    if (!linux_os::appendDeviceName(entry->d_name, name)) continue;
    FolderEntry reported;
    if (!classify(directoryFd, *entry, reported)) continue;
    reported.name = name;
    if (!sink.accept(reported)) break;
  }
  return true;
}

// Resolves the path component by component from this folder's descriptor, as the kernel
// would, but judging each folder before anything is opened in it; a link is read and its
// target walked the same way (from "/" when it is absolute, which is judged too). What is
// started is the descriptor of the entry reached, so nothing can change between judging and
// starting it.
std::optional<FoundProgram> SearchFolder::openProgram(std::u16string_view relativePath) const {
  std::vector<std::string> pending;
  for (std::size_t end = relativePath.size(); end > 0;) {
    const std::size_t separator = relativePath.rfind(u'\\', end - 1);
    const std::size_t begin = separator == std::u16string_view::npos ? 0 : separator + 1;
    auto name = entryName(relativePath.substr(begin, end - begin));
    if (!name) return std::nullopt;
    pending.push_back(std::move(*name));
    if (separator == std::u16string_view::npos) break;
    end = separator;
  }
  if (pending.empty()) return std::nullopt;

  linux_os::UniqueFd current(::fcntl(native_.get().fd, F_DUPFD_CLOEXEC, 0));
  struct stat currentStat {};
  if (!current.valid() || ::fstat(current.get(), &currentStat) != 0) return std::nullopt;
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    // Something is to be opened inside `current`: it must be a folder the search may cross.
    if (!linux_os::mayCross(currentStat)) return std::nullopt;
    const bool up = name == "..";
    linux_os::UniqueFd next(
        ::openat(current.get(), name.c_str(),
                 up ? O_PATH | O_DIRECTORY | O_CLOEXEC : O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat nextStat {};
    if (!next.valid() || ::fstat(next.get(), &nextStat) != 0) return std::nullopt;
    if (S_ISLNK(nextStat.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      const auto target = linkTarget(next.get());
      if (!target) return std::nullopt;
      if (target->front() == '/') {
        current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.valid() || ::fstat(current.get(), &currentStat) != 0) return std::nullopt;
      }
      pushComponents(*target, pending);
      continue;
    }
    current = std::move(next);
    currentStat = nextStat;
  }
  if (!linux_os::mayStart(currentStat)) return std::nullopt;
  std::u16string devicePath;
  devicePath.reserve(native_.get().devicePath.size() + relativePath.size());
  devicePath.append(native_.get().devicePath).append(relativePath);
  return FoundProgram(NativeProgram{current.release(), std::move(devicePath)});
}

void backend::closeProgram(NativeProgram& program) noexcept {
  linux_os::UniqueFd(program.fd).reset();
  program = NativeProgram{};
}

bool fileNamesIgnoreLetterCase() { return false; }

}  // namespace zemcom::platform
