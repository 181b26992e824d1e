// The folders of the companion search, held as O_PATH descriptors. A root is reached from "/"
// by the trusted walk (trusted_walk.h), every folder and link on the way judged; everything
// below it is opened from its parent's descriptor by name with O_NOFOLLOW, so no path is ever
// looked up again: a folder renamed, or swapped for a link, after the search opened it cannot
// lead the search out of the tree. Every folder crossed, link followed and program found must
// pass the trust rule (folder_trust.h), and each refusal is told to the search's sink.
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

#include "device_path.h"
#include "folder_trust.h"
#include "platform/backend.h"
#include "platform/launch_seam.h"
#include "trusted_walk.h"
#include "unicode/utf.h"
#include "unique_fd.h"

namespace zemcom::platform {
namespace {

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

void tell(RefusalSink* refusals, std::string_view path, const linux_os::Judged& judged) {
  if (refusals == nullptr) return;
  refusals->refused(Refusal{path, judged.why, judged.owner, judged.group, judged.mode});
}

// A walk that stopped at a refusal tells it; other stops (nothing there) are no refusal.
void tellStop(RefusalSink* refusals, const linux_os::WalkStop& stop) {
  if (stop.kind == linux_os::WalkStop::Kind::refused) tell(refusals, stop.path, stop.judged);
}

// A folder of the search: an O_PATH descriptor of it, the device path it was reached by, its
// path from "/" without links (which the trust rule judges), the rule of its search and where
// that search's refusals go.
class SearchFolder final : public LaunchServices::Folder {
 public:
  SearchFolder(linux_os::UniqueFd fd, std::u16string devicePath, std::string path,
               std::shared_ptr<const linux_os::TrustRule> rule, RefusalSink* refusals)
      : fd_(std::move(fd)),
        devicePath_(std::move(devicePath)),
        path_(std::move(path)),
        rule_(std::move(rule)),
        refusals_(refusals) {}

  bool list(FolderEntrySink& sink) override;
  std::unique_ptr<Folder> openSubFolder(std::u16string_view name) override;
  std::unique_ptr<LaunchServices::Program> openProgram(std::u16string_view relativePath) override;

  // A folder reached by the walk, when it is one and may be crossed.
  static std::unique_ptr<Folder> crossable(linux_os::Reached reached, std::u16string devicePath,
                                           std::shared_ptr<const linux_os::TrustRule> rule,
                                           RefusalSink* refusals);

 private:
  // A second descriptor of this folder, for a walk that starts here.
  [[nodiscard]] linux_os::Reached reached() const;

  linux_os::UniqueFd fd_;
  std::u16string devicePath_;  // ends in "\"
  std::string path_;
  std::shared_ptr<const linux_os::TrustRule> rule_;
  RefusalSink* refusals_;
};

std::unique_ptr<LaunchServices::Folder> SearchFolder::crossable(
    linux_os::Reached reached, std::u16string devicePath,
    std::shared_ptr<const linux_os::TrustRule> rule, RefusalSink* refusals) {
  if (!S_ISDIR(reached.st.st_mode)) return nullptr;
  const linux_os::Judged judged = rule->crossing(reached.st, reached.path);
  if (!judged.passes()) {
    tell(refusals, reached.path, judged);
    return nullptr;
  }
  if (devicePath.empty() || devicePath.back() != u'\\') devicePath.push_back(u'\\');
  return std::make_unique<SearchFolder>(std::move(reached.fd), std::move(devicePath),
                                        std::move(reached.path), std::move(rule), refusals);
}

linux_os::Reached SearchFolder::reached() const {
  linux_os::Reached reached;
  reached.fd.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (reached.fd.valid()) (void)::fstat(reached.fd.get(), &reached.st);
  reached.path = path_;
  return reached;
}

std::unique_ptr<LaunchServices::Folder> SearchFolder::openSubFolder(std::u16string_view name) {
  const auto utf8 = entryName(name);
  if (!utf8) return nullptr;
  linux_os::Reached sub;
  sub.fd.reset(::openat(fd_.get(), utf8->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.fd.valid() || ::fstat(sub.fd.get(), &sub.st) != 0) return nullptr;
  sub.path = path_ == "/" ? "/" + *utf8 : path_ + "/" + *utf8;
  std::u16string devicePath;
  devicePath.reserve(devicePath_.size() + name.size() + 1);
  devicePath.append(devicePath_).append(name);
  return crossable(std::move(sub), std::move(devicePath), rule_, refusals_);
}

bool SearchFolder::list(FolderEntrySink& sink) {
  // An O_PATH descriptor cannot be read; a new one of the same folder can, and it moves no
  // offset of ours.
  DirectoryStream stream(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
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

// Walks the path from this folder as the kernel would, judging each folder before anything is
// looked up in it and each link before it is followed (trusted_walk.h); the entry reached must
// be fit to start. Its device path is what starts it: nobody but this user and root can change
// a folder on the way, so that path names the same program when it starts.
std::unique_ptr<LaunchServices::Program> SearchFolder::openProgram(
    std::u16string_view relativePath) {
  std::string path;
  for (std::size_t begin = 0; begin <= relativePath.size();) {
    std::size_t end = relativePath.find(u'\\', begin);
    if (end == std::u16string_view::npos) end = relativePath.size();
    auto name = entryName(relativePath.substr(begin, end - begin));
    if (!name) return nullptr;
    if (!path.empty()) path.push_back('/');
    path.append(*name);
    begin = end + 1;
  }
  if (path.empty()) return nullptr;

  const linux_os::Reached from = reached();
  if (!from.fd.valid()) return nullptr;
  linux_os::WalkStop stop;
  const auto found = linux_os::walkTrusted(*rule_, &from, path, true, stop);
  if (!found) {
    tellStop(refusals_, stop);
    return nullptr;
  }
  const linux_os::Judged judged = rule_->starting(found->st, found->path);
  if (!judged.passes()) {
    tell(refusals_, found->path, judged);
    return nullptr;
  }
  std::u16string devicePath;
  devicePath.reserve(devicePath_.size() + relativePath.size());
  devicePath.append(devicePath_).append(relativePath);
  return std::make_unique<FoundProgramPath>(std::move(devicePath));
}

}  // namespace

std::unique_ptr<LaunchServices::Folder> openSearchRoot(std::u16string_view devicePath,
                                                       RefusalSink* refusals) {
  const auto path = linux_os::toPosixPath(devicePath);
  if (!path) return nullptr;
  auto rule = linux_os::searchTrustRule();
  linux_os::WalkStop stop;
  auto reached = linux_os::walkTrusted(*rule, nullptr, *path, true, stop);
  if (!reached) {
    tellStop(refusals, stop);
    return nullptr;
  }
  return SearchFolder::crossable(std::move(*reached), std::u16string(devicePath), std::move(rule),
                                 refusals);
}

bool fileNamesIgnoreLetterCase() { return false; }

}  // namespace zemcom::platform
