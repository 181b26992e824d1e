// The record of participants in words: what each process takes part as, what its launcher did
// last and why, and what is amiss (two hosts, two companions) — for the table and for JSON.
#pragma once

#include <string>
#include <vector>

#include "observation.h"

namespace zemcom::inspect {

// "host", "companion", "host+companion", or "launcher" for a slot that only launched.
[[nodiscard]] std::string rolesText(std::uint32_t roles);
// The launch result by its name in the JSON output ("tookPart", "notFound", ...).
[[nodiscard]] std::string launchResultName(participants::LaunchResult result);
// What the last launch request of this process did, in a sentence.
[[nodiscard]] std::string describeLaunch(const ParticipantView& participant);
// A refusal of the trust rule: "\"/media/card/tarvex.exe\": writable by others (mode 0777,
// owner uid 0, group 0)"; the path quoted, so that no name reaches a terminal as anything but
// plain characters.
[[nodiscard]] std::string describeRefusal(const RefusalNote& refusal);
// The trust rule's name of a refusal's reason ("othersMayWrite").
[[nodiscard]] std::string refusalReasonName(std::uint32_t why);
// "0755".
[[nodiscard]] std::string modeText(std::uint32_t mode);
// Two hosts, two companions: what the user should know.
[[nodiscard]] std::vector<std::string> participantWarnings(const Observation& seen);

}  // namespace zemcom::inspect
