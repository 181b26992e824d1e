// Processes by id: whether the one that had an id still runs, told apart from a later process
// that was given the same id, and what this process does in a child that fork() makes of it.
// The record of participants (state/participation.h) rests on these: a process that ended, a
// kill included, never counts as taking part, whoever holds its id now.
//
// This header must stay free of operating-system headers; linux/ and win32/ implement it.
#pragma once

#include <cstdint>
#include <optional>

namespace zemcom::platform {

// When the process with this id began, in the system's own units. With the id it names one
// process for its whole life: an id is given again only after its process is gone, and the
// later process began later. Nothing when no process of that id runs now; one that has ended
// but is not yet reaped counts as gone. Allocates nothing.
[[nodiscard]] std::optional<std::uint64_t> processStartTime(std::uint32_t processId) noexcept;

// Has `handler` run in the child of every fork() of this process, before fork() returns there.
// It runs where only async-signal-safe work is allowed, so it may do no more than plain and
// atomic stores. On Windows, which has no fork(), nothing is registered. False when the
// handler could not be registered.
[[nodiscard]] bool onForkInChild(void (*handler)()) noexcept;

}  // namespace zemcom::platform
