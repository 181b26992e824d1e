#include "block_source.h"

#include <chrono>

#include "platform/launch_primitives.h"
#include "state/block_access.h"
#include "state/object_names.h"
#include "state/participants_layout.h"
#include "unicode/utf.h"

namespace zemcom::inspect {

using ObjectState = platform::ObjectNamespace::ObjectState;

void BlockSource::follow(std::string_view name, std::size_t size, ObjectState state,
                         std::optional<platform::SharedMapping>& mapping,
                         std::string& problem) const {
  // A mapping is kept only while its object is held and fit: a file that nobody holds any
  // more, or that no open would accept now (its mode changed under its holders, say), is shown
  // as what it is, not as the block that was mapped before.
  if (state != ObjectState::held) mapping.reset();
  // Nothing there, or a file left over: no process uses the object, and nothing is amiss.
  if (state == ObjectState::absent || state == ObjectState::leftOver) return;
  if (mapping) return;
  auto opening = platform::SharedMapping::openExistingReadOnly(ns_, name, size);
  if (!opening) {
    problem = opening.reason();
    return;
  }
  mapping.emplace(std::move(*opening));
}

Observation BlockSource::observe() {
  Observation seen;
  // steady_clock is CLOCK_MONOTONIC with the GNU library on Linux.
  seen.monotonicNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  seen.directory = ns_.describe();
  const auto objects = names::exchangeObjects();
  std::array<ObjectState, names::kExchangeObjectCount> states{};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    states[i] = ns_.objectState(objects[i].name);
    seen.exists[i] = states[i] == ObjectState::held;
    seen.leftOver[i] = states[i] == ObjectState::leftOver;
    seen.unusable[i] = states[i] == ObjectState::unusable;
  }
  follow(participants::kMappingName, participants::kMappingSize,
         ns_.objectState(participants::kMappingName), participants_, seen.participantsProblem);
  if (participants_) seen.participants = readParticipants(participants_->address());
  for (platform::AnnouncedWindow& window : platform::announcedWindows()) {
    seen.windows.push_back(WindowSeen{unicode::utf8FromUtf16(window.title).value_or("?"),
                                      std::move(window.processIds)});
  }
  static_assert(names::kObjects[0].name == names::kStatusBlock);
  follow(names::kStatusBlock, sizeof(StatusBlock), states[0], mapping_, seen.blockProblem);
  if (mapping_) {
    StatusBlock copy;
    copyShared(&copy, mapping_->address(), sizeof copy);
    seen.block = copy;
  }
  return seen;
}

}  // namespace zemcom::inspect
