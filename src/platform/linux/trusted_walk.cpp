/*
 * Resolves a path one name at a time through O_PATH descriptors, asking the trust rule about the
 * current folder before a name is looked up in it and about a link before its target is read.
 * Names still to visit wait on a stack, and a followed link pushes its target's names there, so
 * one loop handles nested links. The entry reached at the end is returned unjudged, with its stat
 * and link-free path, so the caller must apply the rule that fits its use.
 */
#include "trusted_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zemcom::platform::linux_os {
namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;

// The names of `path`, last first, so that the next one is at the back.
void pushNames(std::string_view path, std::vector<std::string>& pending) {
  // Empty names from leading, doubled or trailing slashes are dropped: "/usr//bin/" pushes "bin",
  // then "usr".
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) pending.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

std::optional<std::string> linkTarget(int linkFd) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
    if (length <= 0) return std::nullopt;
    // readlinkat cuts a long target silently, so a full buffer may hold only part of it: a target
    // of 256 bytes is read again with 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/usr/lib" gives "/usr"; "/usr" and "/" both give "/", as ".." at the root stays there.
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::optional<Reached> rootFolder() {
  Reached root;
  root.fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.fd.valid() || ::fstat(root.fd.get(), &root.st) != 0) return std::nullopt;
  root.path.assign(1, '/');
  return root;
}

// The returned nullopt converts to the caller's optional result, so a stop is recorded and
// returned in one statement. `judged` is set separately, only for a refusal.
std::nullopt_t stopped(WalkStop& stop, WalkStop::Kind kind, std::string path, int error = 0) {
  stop.kind = kind;
  stop.path = std::move(path);
  stop.error = error;
  return std::nullopt;
}

}  // namespace

std::optional<Reached> duplicate(const Reached& reached) {
  Reached copy;
  copy.fd.reset(::fcntl(reached.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.fd.valid()) return std::nullopt;
  copy.st = reached.st;
  copy.path = reached.path;
  return copy;
}

std::optional<Reached> walkTrusted(const TrustRule& rule, const Reached* from,
                                   std::string_view path, bool followLast, WalkStop& stop) {
  std::vector<std::string> pending;
  pushNames(path, pending);
  const bool absolute = !path.empty() && path.front() == '/';
  if (!absolute && from == nullptr)
    return stopped(stop, WalkStop::Kind::missing, std::string(path));
  // The walk owns its descriptor from the start, so `from` stays open and unchanged for the
  // caller.
  std::optional<Reached> current = absolute ? rootFolder() : duplicate(*from);
  if (!current) return stopped(stop, WalkStop::Kind::failed, absolute ? "/" : from->path, errno);

  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    // Something is looked up in `current`: it must be a folder that may be crossed.
    if (!S_ISDIR(current->st.st_mode)) {
      return stopped(stop, WalkStop::Kind::notFolder, current->path);
    }
    const Judged crossing = rule.crossing(current->st, current->path);
    if (!crossing.passes()) {
      stop.judged = crossing;
      return stopped(stop, WalkStop::Kind::refused, current->path);
    }
    const bool last = pending.empty();
    if (name == "..") {
      Reached parent;
      parent.fd.reset(::openat(current->fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent.fd.valid() || ::fstat(parent.fd.get(), &parent.st) != 0) {
        return stopped(stop, WalkStop::Kind::failed, current->path, errno);
      }
      parent.path = parentOf(current->path);
      current = std::move(parent);
      continue;
    }
    Reached next;
    next.path = joined(current->path, name);
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the link judged below is
    // the very one whose target is read.
    next.fd.reset(::openat(current->fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.fd.valid()) {
      const int error = errno;
      return stopped(stop, error == ENOENT ? WalkStop::Kind::missing : WalkStop::Kind::failed,
                     next.path, error);
    }
    if (::fstat(next.fd.get(), &next.st) != 0) {
      return stopped(stop, WalkStop::Kind::failed, next.path, errno);
    }
    if (S_ISLNK(next.st.st_mode) && (!last || followLast)) {
      const Judged link = rule.following(next.st, next.path);
      if (!link.passes()) {
        stop.judged = link;
        return stopped(stop, WalkStop::Kind::refused, next.path);
      }
      // Counted over the whole walk, so links that lead to each other end at the 41st.
      if (++links > kMaxLinks) return stopped(stop, WalkStop::Kind::tooManyLinks, next.path);
      const auto target = linkTarget(next.fd.get());
      if (!target || target->empty()) {
        return stopped(stop, WalkStop::Kind::failed, next.path, errno);
      }
      if (target->front() == '/') {
        current = rootFolder();
        if (!current) return stopped(stop, WalkStop::Kind::failed, "/", errno);
      }
      // A relative target continues from `current`, still the folder that holds the link. With
      // "a/b" and a leading to "x/y", the names taken next are x, y, b.
      pushNames(*target, pending);
      continue;
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace zemcom::platform::linux_os
