// The two ways of showing an observation: a table for people and JSON for programs. Every field
// of the block appears by name, the two areas with their own fields.
#pragma once

#include <string>

#include "observation.h"

namespace zemcom::inspect {

// What the table compares with. `previous` is the state shown before this one (watching), or
// null; with it the table tells how long ago that was. `highlightChanges` marks every row
// whose value differs from `previous` in reverse video: for a terminal only, since the marks
// are escape sequences.
struct TableContext {
  const Observation* previous = nullptr;
  bool highlightChanges = false;
};
[[nodiscard]] std::string renderTable(const Observation& seen, const TableContext& context = {});

// The JSON document's "schemaVersion". It rises when a member is renamed, removed or changes
// its meaning; members may be added without it. Programs reading the output rely on it.
inline constexpr int kJsonSchemaVersion = 1;

// Indented over several lines, or on one line (one document per line when watching).
enum class JsonLayout { indented, oneLine };
[[nodiscard]] std::string renderJson(const Observation& seen, JsonLayout layout);

}  // namespace zemcom::inspect
