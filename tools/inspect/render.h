// The two ways of showing an observation: a table for people and JSON for programs. Every field
// of the block appears by name, the two areas with their own fields.
#pragma once

#include <string>

#include "observation.h"

namespace zemcom::inspect {

[[nodiscard]] std::string renderTable(const Observation& seen);

// Indented over several lines, or on one line (one document per line when watching).
enum class JsonLayout { indented, oneLine };
[[nodiscard]] std::string renderJson(const Observation& seen, JsonLayout layout);

}  // namespace zemcom::inspect
