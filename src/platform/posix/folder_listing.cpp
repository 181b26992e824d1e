// Folder listing over readdir. The type of each entry comes from d_type, so a listing costs
// no stat per entry; only symlinks (and file systems that report no type) are looked at more
// closely. A symlink is reported as what it leads to, flagged as a symlink; one that leads
// nowhere is no entry at all and is left out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "device_path.h"
#include "system_services.h"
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

// Opens the folder for listing. With `followLink` false a symlink in the last component is
// refused: the open itself decides, so nothing can swap the folder between a test and the use.
int openFolder(std::string path, bool followLink) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!followLink) {
    // A trailing "/" would make the open follow the last component whatever the flags say.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    flags |= O_NOFOLLOW;
  }
  return ::open(path.c_str(), flags);
}

bool listEntries(std::u16string_view folder, FolderEntrySink& sink, bool followLink) {
  const auto path = posix::toPosixPath(folder);
  if (!path) return false;
  DirectoryStream stream(openFolder(*path, followLink));
  if (stream.get() == nullptr) return false;
  const int directoryFd = ::dirfd(stream.get());

  std::u16string name;
  // readdir's end of listing and its failure look alike; either ends the listing, as a
  // listing that reports no further entry does.
  // Each listing has a stream of its own, and glibc's readdir is safe on distinct streams.
  while (const dirent* entry = ::readdir(stream.get())) {  // NOLINT(concurrency-mt-unsafe)
    name.clear();
    if (!posix::appendDeviceName(entry->d_name, name)) continue;
    FolderEntry reported;
    if (!classify(directoryFd, *entry, reported)) continue;
    reported.name = name;
    if (!sink.accept(reported)) break;
  }
  return true;
}

}  // namespace

bool listFolder(std::u16string_view folder, FolderEntrySink& sink) {
  return listEntries(folder, sink, true);
}

bool listSubFolder(std::u16string_view folder, FolderEntrySink& sink) {
  return listEntries(folder, sink, false);
}

bool pathExists(std::u16string_view path) {
  const auto posixPath = posix::toPosixPath(path);
  if (!posixPath) return false;
  struct stat st {};
  return ::stat(posixPath->c_str(), &st) == 0;
}

}  // namespace zemcom::platform
