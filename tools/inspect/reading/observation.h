// One look at the shared objects: when it was taken, which of the objects every peer knows
// exist (names::exchangeObjects()), and a copy of the block when it exists, or why it could not
// be read.
#pragma once

#include <zemcom/zemcom.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/object_names.h"
#include "state/participation.h"

namespace zemcom::inspect {

// A window title announced now, with the processes that show it.
struct WindowSeen {
  std::string title;  // UTF-8
  std::vector<std::uint32_t> processIds;

  bool operator==(const WindowSeen&) const = default;
};

struct Observation {
  // When the look was taken: nanoseconds of the monotonic clock (CLOCK_MONOTONIC on Linux, the
  // clock of the demo's timeline), which no change of the wall clock moves.
  std::int64_t monotonicNs = 0;
  std::string directory;
  std::array<bool, names::kExchangeObjectCount> exists{};  // in the order of exchangeObjects()
  // Absent as an object, but its file is still there: nobody holds it, and the next process
  // that opens the name makes a new object of it (POSIX; Windows leaves nothing over).
  std::array<bool, names::kExchangeObjectCount> leftOver{};
  // Something lies under the object's name that no open accepts (POSIX: a file of another
  // user or mode, a link, a folder), so no process can be using it as the object.
  std::array<bool, names::kExchangeObjectCount> unusable{};
  std::optional<StatusBlock> block;
  // Why the block, or the record of participants, is there but could not be read: the reason
  // that the library's open gave from the step that failed. Empty when it was read, and when
  // nothing is there to read.
  std::string blockProblem;
  std::string participantsProblem;
  // The processes that take part as host or companion (or launched one) now, from the record
  // of participants, and the windows announced now.
  std::vector<ParticipantView> participants;
  std::vector<WindowSeen> windows;

  // The same state: everything but the time of the look.
  [[nodiscard]] bool operator==(const Observation& other) const {
    if (directory != other.directory || exists != other.exists || leftOver != other.leftOver ||
        unusable != other.unusable || blockProblem != other.blockProblem ||
        participantsProblem != other.participantsProblem || participants != other.participants ||
        windows != other.windows) {
      return false;
    }
    if (block.has_value() != other.block.has_value()) return false;
    return !block || std::memcmp(&*block, &*other.block, sizeof(StatusBlock)) == 0;
  }
};

}  // namespace zemcom::inspect
