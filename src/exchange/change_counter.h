// changeCounter is the generation number of the block's content: the companion compares the
// value its snapshot carried with the current one to tell whether its drawing turn is still
// valid. Every update of it is one atomic read-modify-write, whoever makes it and whether or
// not it holds listMutex.
#pragma once

#include <cstdint>

#include "state/block_access.h"
#include "state/instance.h"

namespace zemcom {

// Raises changeCounter by 1 in one atomic step; gives the new value. The step releases what
// this thread wrote into the block before it (addShared), so a companion that reads the new
// counter with an acquire load sees the fields that made its turn stale.
inline std::int32_t raiseChangeCounter(Instance& instance) {
  return addShared(instance.block().changeCounter, 1);
}

}  // namespace zemcom
