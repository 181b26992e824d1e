// The codes that journal events carry, where the code is not a value of the interface (a
// command code, a click code) itself. Readers name them (zemcom-inspect:
// tools/inspect/journal_view.cpp).
#pragma once

#include <cstdint>

namespace zemcom::journal::codes {

// frameDropped, positionDropped: why the frame or the position went nowhere.
// 1: the list lock was not free in time; 2: the host's frame record could not be read; 3: the
// position was held back, since a notice's snapshot must reach the companion first.
inline constexpr std::int32_t kLockBusy = 1;
inline constexpr std::int32_t kFrameUnreadable = 2;
inline constexpr std::int32_t kHeldBackByNotice = 3;

// frameFinished: how the host's wait for the companion's turn ended.
inline constexpr std::int32_t kTimedOut = 0;
inline constexpr std::int32_t kFinished = 1;
inline constexpr std::int32_t kNobodyWaiting = 2;  // no companion waited: the host did not wait

// searchRun: whether the search found the companion.
inline constexpr std::int32_t kNotFound = 0;
inline constexpr std::int32_t kFound = 1;

// companionRefused: why a found companion is not running. 1: it did not start; 2: it started
// but ended at once, before it took part (its loader or its interpreter failed; the value is
// its exit status).
inline constexpr std::int32_t kStartFailed = 1;
inline constexpr std::int32_t kEndedAtStart = 2;

// companionStarted: what the watch of the started program saw (the value is its process id).
// 0: it was not watched; 1: it took part as a companion, or showed its window; 2: it still ran
// when the watch ended, and had not taken part yet.
inline constexpr std::int32_t kNotWatched = 0;
inline constexpr std::int32_t kTookPart = 1;
inline constexpr std::int32_t kStillRunning = 2;

// roleTaken: the role (the value is how many other running processes held it then: 1 or more is
// a second host or a second companion).
inline constexpr std::int32_t kHostRole = 1;
inline constexpr std::int32_t kCompanionRole = 2;

// launchSkipped: why a launch request located and started nothing (the value is the process id
// involved, when there is one). searchRefused carries the trust rule's reason
// (platform::Distrust) as its code.
inline constexpr std::int32_t kWindowFound = 1;
inline constexpr std::int32_t kCompanionAttached = 2;
inline constexpr std::int32_t kStartedOneRuns = 3;
inline constexpr std::int32_t kSearchFailedBefore = 4;

}  // namespace zemcom::journal::codes
