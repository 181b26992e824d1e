#include "block_source.h"

#include <chrono>

#include "platform/launch_primitives.h"
#include "state/block_access.h"
#include "state/object_names.h"
#include "state/participants_layout.h"
#include "unicode/utf.h"

namespace zemcom::inspect {

Observation BlockSource::observe() {
  Observation seen;
  // steady_clock is CLOCK_MONOTONIC with the GNU library on Linux.
  seen.monotonicNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  seen.directory = ns_.describe();
  const auto objects = names::exchangeObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto state = ns_.objectState(objects[i].name);
    seen.exists[i] = state == platform::ObjectNamespace::ObjectState::held;
    seen.leftOver[i] = state == platform::ObjectNamespace::ObjectState::leftOver;
  }
  if (ns_.objectExists(participants::kMappingName)) {
    if (!participants_) {
      participants_ = platform::SharedMapping::openExistingReadOnly(ns_, participants::kMappingName,
                                                                    participants::kMappingSize);
    }
    if (participants_) seen.participants = readParticipants(participants_->address());
  } else {
    participants_.reset();
  }
  for (platform::AnnouncedWindow& window : platform::announcedWindows()) {
    seen.windows.push_back(WindowSeen{unicode::utf8FromUtf16(window.title).value_or("?"),
                                      std::move(window.processIds)});
  }
  static_assert(names::kObjects[0].name == names::kStatusBlock);
  if (!seen.exists[0]) {
    mapping_.reset();
    return seen;
  }
  if (!mapping_) {
    mapping_ = platform::SharedMapping::openExistingReadOnly(ns_, names::kStatusBlock,
                                                             sizeof(StatusBlock));
  }
  if (mapping_) {
    StatusBlock copy;
    copyShared(&copy, mapping_->address(), sizeof copy);
    seen.block = copy;
  }
  return seen;
}

}  // namespace zemcom::inspect
