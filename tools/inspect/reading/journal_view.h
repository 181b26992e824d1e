// Journal records for people and for programs: what each event's code and value mean, a table
// row, a JSON line. The rows never show anything of a record but plain, quoted characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace zemcom::inspect {

// What the record's code and value say, in words ("finished after 1.250 ms", "PLUGIN_Route_Show
// answered after 0.412 ms", ...).
[[nodiscard]] std::string describeEvent(const journal::Entry& entry);

[[nodiscard]] std::string_view sideName(journal::Side side);

// The header of the table and one row: monotonic time in seconds, process, side, event,
// change counter, what happened.
[[nodiscard]] std::string eventTableHeader();
[[nodiscard]] std::string eventTableRow(const journal::Entry& entry);
// One JSON object on one line.
[[nodiscard]] std::string eventJsonLine(const journal::Entry& entry);

// Records that went by unread.
[[nodiscard]] std::string missedTableRow(std::uint64_t missed);
[[nodiscard]] std::string missedJsonLine(std::uint64_t missed);

}  // namespace zemcom::inspect
