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

// companionRefused: why a found companion is not running.
inline constexpr std::int32_t kStartFailed = 1;

}  // namespace zemcom::journal::codes
