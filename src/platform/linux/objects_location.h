// The location rule of the objects directory, and opening it. Every process of the user finds
// the same directory by the same rule, and no other user can create, replace or fill any
// folder the rule accepts:
//
//   1. $XDG_RUNTIME_DIR/zemcom, when XDG_RUNTIME_DIR is set to an absolute path (the user's
//      runtime folder, which the session manager makes the user's own with mode 0700);
//   2. else /run/user/<uid>/zemcom, when /run/user/<uid> is a real folder (not a link) owned
//      by the user with mode 0700 (made by the login manager; only root can make it);
//   3. else <home>/.zemcom, where <home> is $HOME when that is an absolute path to a folder
//      owned by the user and writable by nobody else, or else the home folder of the user's
//      passwd entry under the same checks.
//
// The objects directory itself must be a real folder owned by the user with mode 0700; it is
// made so when it does not exist yet. A folder every user may write (such as /dev/shm or
// /tmp) is never used: anyone could take a name there first.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/platform.h"

namespace zemcom::platform::linux_os {

// What the rule looks at. ObjectNamespace::openDefault() takes it from the process.
struct LocationInputs {
  const char* runtimeDir = nullptr;  // $XDG_RUNTIME_DIR; null when unset
  const char* home = nullptr;        // $HOME; null when unset
  uid_t uid = 0;                     // the effective user
  const char* runUserBase = "/run/user";
  // The user's home folder from the user database, written into `buffer`; null when unknown.
  // Asked only when the rule gets to it.
  const char* (*databaseHome)(uid_t uid, char* buffer, std::size_t size) = nullptr;
};

// Follows the rule and opens (creating when needed) the objects directory. Never throws.
[[nodiscard]] NamespaceOpening openObjectNamespace(const LocationInputs& inputs) noexcept;

}  // namespace zemcom::platform::linux_os
