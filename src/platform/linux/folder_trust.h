// Whom the library trusts with a folder or a file on Linux: which folders the companion search
// may cross, which programs it may start, which links it may follow, and which folders may hold
// the objects directory. The rule is ssh's for a user's files: what this user or root owns and
// nobody else may change. Another user could otherwise drop a program into a folder the search
// crosses, or swap a folder or a link on its way, and have it started as this user; or take the
// objects directory's name first. A process of this same user is trusted anyway (it could start
// the program itself), and so is root.
//
//   - An entry must belong to this user or to root.
//   - Nobody else may write it: not others; not the group, unless the group holds nobody but
//     this user (a user private group, as with umask 002); a root-owned folder with the sticky
//     bit (/tmp) may be crossed, since nobody may rename or remove another's entries there, but
//     it may not hold a name of ours that anybody could take first.
//   - A link is followed only when the link itself belongs to this user or to root (what
//     fs.protected_symlinks asks in sticky folders, asked everywhere); where it leads is judged
//     on its own.
//   - Everything at or below a folder that the device's owner trusts passes (storage cards
//     mounted with permissive modes): named in ZEMCOM_TRUSTED_FOLDERS in the host's environment,
//     or in /etc/zemcom/trusted-folders, a file of root's that nobody else may write.
//
// Only the owner and the mode bits are read, never access control lists.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch_primitives.h"
#include "platform/platform.h"

namespace zemcom::platform::linux_os {

// What the rule found about one entry.
struct Judged {
  Distrust why = Distrust::none;  // none: it passes
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;

  [[nodiscard]] bool passes() const { return why == Distrust::none; }
};

// Who may write through a group: true when the group holds nobody but `uid`, who is in it (as
// the group's own list or as the user's primary group). The system's answer comes from the user
// database; tests give their own.
class GroupMembers {
 public:
  virtual ~GroupMembers() = default;
  [[nodiscard]] virtual bool holdsOnlyUser(gid_t group, uid_t uid) const = 0;
};

// The system's: members as getgrgid_r() lists them, and every user of /etc/passwd whose primary
// group it is.
[[nodiscard]] const GroupMembers& systemGroupMembers();

class TrustRule {
 public:
  // For `uid`, trusting everything at or below `trustedFolders` (absolute paths without links,
  // as TrustedFolders gives them).
  TrustRule(uid_t uid, std::vector<std::string> trustedFolders,
            const GroupMembers& groups = systemGroupMembers());

  // A folder in which something is looked up.
  [[nodiscard]] Judged crossing(const struct stat& st, std::string_view path) const;
  // A folder in which a name of ours is made or kept: nobody else may write it at all.
  [[nodiscard]] Judged holding(const struct stat& st, std::string_view path) const;
  // A program to start.
  [[nodiscard]] Judged starting(const struct stat& st, std::string_view path) const;
  // A link to follow, by the link's own owner (`st` from lstat).
  [[nodiscard]] Judged following(const struct stat& st, std::string_view path) const;

  [[nodiscard]] uid_t uid() const { return uid_; }
  // True when `path` (absolute, without links) is a trusted folder or lies below one.
  [[nodiscard]] bool trusted(std::string_view path) const;

 private:
  Judged judge(const struct stat& st, std::string_view path, bool stickyMayCross) const;
  [[nodiscard]] bool groupHoldsOnlyUser(gid_t group) const;

  uid_t uid_;
  std::vector<std::string> trustedFolders_;
  const GroupMembers& groups_;
  // One look-up per group and rule: a search may meet the same group in every folder.
  mutable std::map<gid_t, bool> groupAnswers_;
};

// The folders that the device's owner trusts, as absolute paths without links: those named in
// `environmentValue` (":"-separated, as ZEMCOM_TRUSTED_FOLDERS holds them) and in the file at
// `ownerFile`, one a line, "#" beginning a comment. The file counts only when it and every
// folder above it belong to root and nobody else may write them. Names that are not absolute
// or lead nowhere are passed over.
[[nodiscard]] std::vector<std::string> trustedFolders(const char* environmentValue,
                                                      const char* ownerFile);

// Where the device's owner names trusted folders.
inline constexpr const char* kTrustedFoldersFile = "/etc/zemcom/trusted-folders";
inline constexpr const char* kTrustedFoldersVariable = "ZEMCOM_TRUSTED_FOLDERS";

// The rule of the companion search for this process: its effective user, and the trusted
// folders of its environment (not read in a set-user-id or set-group-id process) and of the
// owner's file.
[[nodiscard]] std::shared_ptr<const TrustRule> searchTrustRule();

// Judged for messages: "owned by uid 1001", "writable by group 1000 (which holds other users)".
void appendJudged(const Judged& judged, ReasonText& out);

}  // namespace zemcom::platform::linux_os
