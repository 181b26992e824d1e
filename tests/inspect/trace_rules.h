// The rules of the Trace Event Format that a trace must keep for the viewers to read it as
// meant, checked over a parsed trace: every event's phase and members, timestamps and durations
// as numbers of microseconds, begin and end events that match and complete events that nest on
// each thread, counters with numeric series, metadata the viewers know, and flow events whose
// ids pair one start with one finish, each bound to a slice of its thread. Parsed by
// nlohmann::json, a parser of its own, so that the writer's idea of JSON is not taken on trust.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zemcom::test {

// The whole text of the file at `path` (empty when it cannot be read).
[[nodiscard]] std::string readTraceFile(const std::string& path);

// The trace in `text`, or nothing with `error` saying why it is no JSON.
[[nodiscard]] std::optional<nlohmann::json> parseTrace(const std::string& text, std::string& error);

// Every rule the trace breaks, each once per event that breaks it (at most a few hundred).
[[nodiscard]] std::vector<std::string> traceRuleViolations(const nlohmann::json& trace);

// The events of a trace, whether in the object form ({"traceEvents": [...]}) or the array form.
[[nodiscard]] const nlohmann::json& traceEvents(const nlohmann::json& trace);

// A timestamp of the trace in nanoseconds (microseconds with three decimals, read exactly).
[[nodiscard]] long long traceNanoseconds(const nlohmann::json& microseconds);

}  // namespace zemcom::test
