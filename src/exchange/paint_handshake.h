// The paint handshake: the host hands each finished map frame to the companion and waits for
// its overlay; the companion receives a snapshot of the whole block with the change counter
// that tells it whether its drawing turn is still valid (change_counter.h).
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>

#include "exchange/access_words.h"
#include "platform/platform.h"
#include "state/instance.h"

namespace zemcom::paint {

inline constexpr platform::Milliseconds kListLockTimeout{15};
inline constexpr platform::Milliseconds kCompanionFinishTimeout{6000};
// The companion's wait has no limit; it is made of timed waits of this length, each renewing
// companionWaiting.
inline constexpr platform::Milliseconds kWaitRenewal{6222};
// A companion with a wrong paint access word, meeting a counter above this, is cut off from the
// shared block, which it leaves at kCutOffCounter.
inline constexpr std::int32_t kCutOffThreshold = 200;
inline constexpr std::int32_t kCutOffCounter = 152;

// Host, after each frame. Gives the frame up (touching nothing) when listMutex is not free
// within 15 ms or when `info` cannot be read. Otherwise raises changeCounter, publishes the
// frame, wakes the companion and, while companionWaiting is set, waits up to 6000 ms for its
// finish; on that time-out raises changeCounter again and clears companionWaiting. It counts
// as running (HostCalls) for the whole call. Makes no allocation and, with no companion, one system
// call (the fault-safe read of `info`).
void hostPaint(Instance& instance, const PaintInfo* info);

// Companion drawing thread. Drops start signals given so far, reports its drawing finished and
// waits, without limit, for the next wake-up. Then stores changeCounter through `counter` (when
// not null) and copies the block into `snapshot`. With a wrong access word while the counter is
// above 200, first sets the counter to 152 and switches this instance to its private copy for
// good; `counter` still receives the value from before.
void companionPaintFinishedGiveNext(Instance& instance, AccessWords words, std::int32_t* counter,
                                    StatusBlock& snapshot);

// True while `counter` equals changeCounter and the host runs.
[[nodiscard]] bool paintAllowed(Instance& instance, std::int32_t counter);

// hostRunning as stored (0 or 1).
[[nodiscard]] std::uint8_t hostRunning(Instance& instance);

}  // namespace zemcom::paint
