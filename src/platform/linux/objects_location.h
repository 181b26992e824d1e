// The location rule of the objects directory, and opening it. Every process of the user finds
// the same directory by the same rule, whatever its environment and whenever it was started
// (before or after a login, in a service or in a session), and no other user can create,
// replace or fill any folder the rule accepts:
//
//   1. $ZEMCOM_OBJECTS_DIR, when it is set: an explicit place, for isolation (tests, a demo,
//      a container). It names the objects directory itself, by an absolute path. A
//      set-user-id or set-group-id process does not read it.
//   2. Otherwise <home>/.zemcom, with <home> the home folder of the effective user in the
//      user database ($HOME, $XDG_RUNTIME_DIR and /run/user, which differ between a service
//      and a login session, or appear and vanish with logins, are not looked at).
//
// The folder that holds the objects directory must pass the trust rule (folder_trust.h) for
// holding a name of ours: this user's or root's, and nobody else may write it (not even a
// sticky folder such as /tmp, where anybody could take the name first). Every folder above it,
// and every link on the way, must pass the rule as well. The objects directory itself must be
// a real folder owned by the user with mode 0700; it is made so when it does not exist yet.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "folder_trust.h"
#include "platform/platform.h"

namespace zemcom::platform::linux_os {

// The variable of the explicit place.
inline constexpr const char* kObjectsDirVariable = "ZEMCOM_OBJECTS_DIR";

// What the rule looks at. ObjectNamespace::openDefault() takes it from the process.
struct LocationInputs {
  const char* objectsDir = nullptr;  // $ZEMCOM_OBJECTS_DIR; null when unset (or not read)
  uid_t uid = 0;                     // the effective user
  // The user's home folder from the user database, written into `buffer`; null when unknown.
  // Asked only when the rule gets to it.
  const char* (*databaseHome)(uid_t uid, char* buffer, std::size_t size) = nullptr;
  // Who is in a group; null: the user database.
  const GroupMembers* groups = nullptr;
};

// Follows the rule and opens (creating when needed) the objects directory. Never throws.
[[nodiscard]] NamespaceOpening openObjectNamespace(const LocationInputs& inputs) noexcept;

}  // namespace zemcom::platform::linux_os
