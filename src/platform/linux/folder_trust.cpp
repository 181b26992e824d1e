/*
 * Decides, from owner and mode bits already obtained by stat, whether someone other than this user
 * or root could change an entry on a path. trustedFolders() gathers exempt folders from an
 * environment value and a file of root's, and searchTrustRule() joins them with the effective user
 * id into a TrustRule. The rule's judging methods return a Judged, which appendJudged() puts into
 * words. A group-writable entry leads to a GroupMembers query, whose answer the rule keeps.
 */
#include "folder_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "unique_fd.h"

namespace zemcom::platform::linux_os {
namespace {

bool ownedByUserOrRoot(const struct stat& st, uid_t uid) {
  return st.st_uid == uid || st.st_uid == 0;
}

// A buffer for the user database's records: as large as the system says one may be.
std::vector<char> databaseBuffer(int which) {
  // sysconf() gives -1 where the system states no limit; 16384 bytes then serve as the starting
  // size.
  const long size = ::sysconf(which);
  return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

class SystemGroupMembers final : public GroupMembers {
 public:
  // Any doubt counts as no: a failed lookup, an unknown user or group, or a group the user is not
  // in gives false, and judge() then reports the group's write permission.
  bool holdsOnlyUser(gid_t group, uid_t uid) const override {
    std::vector<char> userBuffer = databaseBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid, &user, userBuffer.data(), userBuffer.size(), &foundUser) != 0 ||
        foundUser == nullptr) {
      return false;
    }
    std::vector<char> groupBuffer = databaseBuffer(_SC_GETGR_R_SIZE_MAX);
    ::group entry{};
    ::group* found = nullptr;
    // A group with many members can outgrow the suggested size, so the buffer doubles (16384, then
    // 32768) until the record fits. The entry's strings lie inside groupBuffer, which must
    // therefore outlive the member loop below.
    for (;;) {
      const int rc = ::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &found);
      if (rc != ERANGE) break;
      groupBuffer.resize(groupBuffer.size() * 2);
    }
    if (found == nullptr) return false;
    // The group's list need not name a user whose primary group it is, so an empty list still
    // passes for that user.
    bool userIsMember = user.pw_gid == group;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
      if (std::strcmp(*member, user.pw_name) != 0) return false;
      userIsMember = true;
    }
    if (!userIsMember) return false;
    // Users whose primary group it is are members that the group's list does not name. Read
    // from the file with a stream of our own: the enumeration of the user database has one
    // state for the whole process, which another thread of the host may be using.
    std::FILE* passwdFile = std::fopen("/etc/passwd", "re");
    if (passwdFile == nullptr) return false;
    bool onlyUser = true;
    passwd other{};
    passwd* next = nullptr;
    std::vector<char> otherBuffer = databaseBuffer(_SC_GETPW_R_SIZE_MAX);
    while (::fgetpwent_r(passwdFile, &other, otherBuffer.data(), otherBuffer.size(), &next) == 0 &&
           next != nullptr) {
      // Compared by id, so a second account name with the same uid is not another user.
      if (other.pw_gid == group && other.pw_uid != uid) {
        onlyUser = false;
        break;
      }
    }
    (void)std::fclose(passwdFile);
    return onlyUser;
  }
};

// Reads a small file that belongs to root and that nobody else may write, every folder above
// it root's and closed likewise (or sticky, where nobody may replace root's entries); empty
// when it does not qualify.
std::string readRootFile(const char* path) {
  if (path == nullptr || path[0] != '/') return {};
  // Each name is opened relative to the folder just checked, so renaming a folder meanwhile cannot
  // swap in an unchecked one. For "/etc/x", the first pass checks "/" and opens "etc", the second
  // checks "etc" and opens "x" as the file.
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string_view rest(path + 1);
  for (;;) {
    struct stat st {};
    // A folder that failed to open in the previous pass is caught here too.
    if (!current.valid() || ::fstat(current.get(), &st) != 0 || st.st_uid != 0 ||
        ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
      return {};
    }
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      // O_NOFOLLOW makes the open fail on a symbolic link, which could otherwise lead out of the
      // checked folders.
      UniqueFd file(::openat(current.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
      }
      std::string text(std::size_t{64} * 1024, '\0');
      const ssize_t length = ::read(file.get(), text.data(), text.size());
      text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      return text;
    }
    current.reset(
        ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    rest.remove_prefix(slash + 1);
  }
}

void addTrusted(std::string_view name, std::vector<std::string>& out) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) {
    name.remove_suffix(1);
  }
  // A relative name would depend on the current directory, so it is ignored.
  if (name.empty() || name.front() != '/') return;
  const std::string given(name);
  char resolved[PATH_MAX];
  // Links and ".." are resolved because trusted() compares plain text. A folder that does not
  // exist at this moment is left out.
  if (::realpath(given.c_str(), resolved) == nullptr) return;
  std::string path(resolved);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  out.push_back(std::move(path));
}

}  // namespace

const GroupMembers& systemGroupMembers() {
  static const SystemGroupMembers members;
  return members;
}

TrustRule::TrustRule(uid_t uid, std::vector<std::string> trustedFolders, const GroupMembers& groups)
    : uid_(uid), trustedFolders_(std::move(trustedFolders)), groups_(groups) {}

bool TrustRule::trusted(std::string_view path) const {
  for (const std::string& folder : trustedFolders_) {
    // The root needs its own case: in "/usr" the character after the leading "/" is "u", so the
    // test below would fail.
    if (folder == "/") return true;
    // Matches whole path components: "/opt/app" covers itself and "/opt/app/x", but not
    // "/opt/apple", where the character at index 8 is "l".
    if (path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// An answer stays for the life of the rule, sparing repeated reads of the user database; a
// membership change shows only in a new rule.
bool TrustRule::groupHoldsOnlyUser(gid_t group) const {
  const auto known = groupAnswers_.find(group);
  if (known != groupAnswers_.end()) return known->second;
  const bool answer = groups_.holdsOnlyUser(group, uid_);
  groupAnswers_.emplace(group, answer);
  return answer;
}

// The order matters: a listed folder exempts an entry from every later test, and ownership comes
// before mode. Root's folder of mode 1777 passes with stickyMayCross and gives othersMayWrite
// without it.
Judged TrustRule::judge(const struct stat& st, std::string_view path, bool stickyMayCross) const {
  Judged judged{Distrust::none, st.st_uid, st.st_gid, st.st_mode & 07777};
  if (trusted(path)) return judged;
  if (!ownedByUserOrRoot(st, uid_)) {
    judged.why = Distrust::otherOwner;
    return judged;
  }
  // In a sticky folder of root's nobody may rename or remove another's entries; what lies in
  // it is judged on its own.
  if (stickyMayCross && st.st_uid == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    return judged;
  }
  // Tested before the group bit, so mode 0777 is reported as othersMayWrite without a group
  // lookup.
  if ((st.st_mode & S_IWOTH) != 0) {
    judged.why = Distrust::othersMayWrite;
  } else if ((st.st_mode & S_IWGRP) != 0 && !groupHoldsOnlyUser(st.st_gid)) {
    judged.why = Distrust::groupMayWrite;
  }
  return judged;
}

Judged TrustRule::crossing(const struct stat& st, std::string_view path) const {
  return judge(st, path, true);
}

// The sticky bit does not excuse a folder here: it stops others from replacing entries, not from
// adding new ones.
Judged TrustRule::holding(const struct stat& st, std::string_view path) const {
  return judge(st, path, false);
}

Judged TrustRule::starting(const struct stat& st, std::string_view path) const {
  return judge(st, path, false);
}

// Only the owner counts, since Linux shows symbolic links with mode 0777 and judge() would refuse
// them for it.
Judged TrustRule::following(const struct stat& st, std::string_view path) const {
  Judged judged{Distrust::none, st.st_uid, st.st_gid, st.st_mode & 07777};
  if (!trusted(path) && !ownedByUserOrRoot(st, uid_)) judged.why = Distrust::linkOfOther;
  return judged;
}

std::vector<std::string> trustedFolders(const char* environmentValue, const char* ownerFile) {
  std::vector<std::string> folders;
  std::string_view listed = environmentValue != nullptr ? environmentValue : "";
  // Empty and relative pieces drop out in addTrusted(): "/a::b" yields "/a" alone, provided it
  // exists.
  while (!listed.empty()) {
    const std::size_t colon = listed.find(':');
    addTrusted(listed.substr(0, colon), folders);
    if (colon == std::string_view::npos) break;
    listed.remove_prefix(colon + 1);
  }
  // The file's folders add to those of the environment value and do not replace them.
  const std::string file = readRootFile(ownerFile);
  std::string_view lines(file);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    addTrusted(line, folders);
    // Checked after adding, so a last line without a newline still counts.
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return folders;
}

std::shared_ptr<const TrustRule> searchTrustRule() {
  // Read at each search: a folder trusted since the last one counts from the next.
  // secure_getenv: a set-user-id host does not take its caller's word for what to trust.
  const char* named = ::secure_getenv(kTrustedFoldersVariable);  // NOLINT(concurrency-mt-unsafe)
  return std::make_shared<const TrustRule>(::geteuid(), trustedFolders(named, kTrustedFoldersFile));
}

// The numbers come from the Judged itself, not a new stat, so the text matches the decision made.
void appendJudged(const Judged& judged, ReasonText& out) {
  switch (judged.why) {
    case Distrust::none:
      out.append("trusted");
      break;
    case Distrust::otherOwner:
      out.append("owned by uid ").appendNumber(judged.owner).append(", neither this user nor root");
      break;
    case Distrust::groupMayWrite:
      out.append("writable by its group (gid ").appendNumber(judged.group);
      out.append(", which holds other users; mode ").appendMode(judged.mode).append(")");
      break;
    case Distrust::othersMayWrite:
      out.append("writable by others (mode ").appendMode(judged.mode).append(")");
      break;
    case Distrust::linkOfOther:
      out.append("a link owned by uid ").appendNumber(judged.owner);
      out.append(", neither this user nor root");
      break;
  }
}

}  // namespace zemcom::platform::linux_os
