// What one paint turn moves and how long its sides wait, for the peers that do the library's
// paint turn without it (futex_paint_peer.h, boost_paint_peer.h): the host publishes the
// 81 bytes of its frame into a 3184-byte block and raises the change counter, the companion
// takes the counter and a copy of the whole block.
#pragma once

#include <zemcom/zemcom.h>

#include <chrono>
#include <cstdint>

namespace zemcom::bench {

// The library's time-outs: the host's list lock, the host's wait for the companion's finish,
// and the length of each of the companion's waits for the next turn (which has no limit).
inline constexpr std::chrono::milliseconds kPeerLockTimeout{15};
inline constexpr std::chrono::milliseconds kPeerFinishTimeout{6000};
inline constexpr std::chrono::milliseconds kPeerWaitRenewal{6222};

// The host's side: the frame's fields into the block, as the library publishes them.
inline void publishFrameInto(StatusBlock& block, const PaintInfo& frame) {
  block.mapInfo = frame.mapInfo;
  block.hostPaintValue2 = frame.hostPaintValue2;
  block.hostPaintValue3 = frame.hostPaintValue3;
  block.hostPaintFlag = frame.hostPaintFlag;
  block.hostPaintValue1 = frame.hostPaintValue1;
  ++block.changeCounter;
}

}  // namespace zemcom::bench
