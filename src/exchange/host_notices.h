// What the host tells the companion besides its frames: taps, the green state and positions.
// Each notice writes its fields before it wakes a companion waiting in its paint call.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>

#include "state/instance.h"

namespace zemcom::notices {

inline constexpr platform::Milliseconds kClickLockTimeout{2000};

// A tap on an item. Waits up to 2000 ms for the list lock (nothing at all happens without it),
// raises the change counter, records the tap, starts the companion when none runs, then wakes
// it. The record and the position are read once the lock is held, so values that the host
// changes while the call waits for the lock are the ones recorded. The text is copied up to its
// terminator and cut to 499 units.
void notifyClick(Instance& instance, const ClickRecord& record, const std::int32_t& x,
                 const std::int32_t& y);

// A tap on a bare map position: code 2 and the text "#######".
void notifyClickPosition(Instance& instance, std::int32_t x, std::int32_t y);

// Green state on when the lowest byte of `on` is not 0. Takes no lock.
void showGreenState(Instance& instance, std::uint32_t on);

// A new position, stored and announced only when the list lock is free at once and the last
// change of the counter was not a notice.
void setPosition(Instance& instance, const PositionRecord& position);

}  // namespace zemcom::notices
