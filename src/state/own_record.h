// The records of the library's own beside the block (the participants, the command tags).
// They carry guarantees that peers rely on once they have them: a process that cannot open one
// (a full file system, a refused file) does not load, as with the block itself, rather than
// work on without them beside peers that have them. A process of another version of the
// library may hold a record in another layout: it is then left to that version's readers, and
// this process works on without it, as beside a peer of another build.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace zemcom {

struct OwnRecord {
  std::optional<platform::SharedMapping> mapping;  // absent: held in another layout
};
using OwnRecordOpening = platform::Opening<OwnRecord>;

// Opens (creating when absent) the record `name` of `size` bytes; `fits(address)` says whether
// an opened record's layout is this version's.
template <typename Fits>
OwnRecordOpening openOwnRecord(const platform::ObjectNamespace& ns, std::string_view name,
                               std::size_t size, platform::InitialiseFn initialise, Fits fits) {
  auto opening = platform::SharedMapping::open(ns, name, size, initialise);
  if (!opening) {
    platform::ReasonText reason;
    reason.append(opening.reason());
    return OwnRecordOpening::failed(reason);
  }
  if (!fits(opening->address())) return OwnRecordOpening::opened(OwnRecord{});
  return OwnRecordOpening::opened(OwnRecord{std::move(*opening)});
}

}  // namespace zemcom
