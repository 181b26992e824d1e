/*
 * Turns the codes in a participant's record into words, in two styles: fixed names for programs
 * and sentences for people. No function keeps state. The codes may hold numbers without a name, so
 * the name lookups fall back to the number itself. Paths pass through tools::quoted() before they
 * join a sentence. participantWarnings() alone looks across all participants of an observation, to
 * find a role taken more than once.
 */
#include "participants_text.h"

#include "common/quoting.h"
#include "platform/launch_primitives.h"

namespace zemcom::inspect {
namespace {

using participants::LaunchResult;

// Takes a signed 64-bit number because a launch value is one; the unsigned 32-bit process ids
// widen to it without loss.
std::string pid(std::int64_t id) { return "pid " + std::to_string(id); }

std::string pidList(const std::vector<std::uint32_t>& ids) {
  std::string text;
  for (const std::uint32_t id : ids) text += (text.empty() ? "" : ", ") + pid(id);
  return text;
}

}  // namespace

// Bits other than the two roles are ignored, so 0 and a value with only unknown bits both read
// "launcher".
std::string rolesText(std::uint32_t roles) {
  const bool host = (roles & participants::kHostRole) != 0;
  const bool companion = (roles & participants::kCompanionRole) != 0;
  if (host && companion) return "host+companion";
  if (host) return "host";
  if (companion) return "companion";
  return "launcher";
}

// There is no default label, so a compiler that checks switches over enums can report a result
// added without a name here.
std::string launchResultName(LaunchResult result) {
  switch (result) {
    case LaunchResult::none:
      return "none";
    case LaunchResult::windowFound:
      return "windowFound";
    case LaunchResult::companionAttached:
      return "companionAttached";
    case LaunchResult::startedOneRuns:
      return "startedOneRuns";
    case LaunchResult::searchFailedBefore:
      return "searchFailedBefore";
    case LaunchResult::notFound:
      return "notFound";
    case LaunchResult::watching:
      return "watching";
    case LaunchResult::tookPart:
      return "tookPart";
    case LaunchResult::running:
      return "running";
    case LaunchResult::endedAtStart:
      return "endedAtStart";
    case LaunchResult::startFailed:
      return "startFailed";
    case LaunchResult::outOfMemory:
      return "outOfMemory";
  }
  // Reached by a value that no enumerator has: 99 reads "result99".
  return "result" + std::to_string(static_cast<std::uint32_t>(result));
}

std::string modeText(std::uint32_t mode) {
  std::string text = "0000";
  // Fills the digits from the right, three bits each: 493 gives 5, 5, 7 and 0, so "0755". Bits
  // above the lowest twelve, such as a file's type, are dropped.
  for (int i = 3; i >= 0; --i, mode >>= 3U) {
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7U));
  }
  return text;
}

std::string refusalReasonName(std::uint32_t why) {
  switch (static_cast<platform::Distrust>(why)) {
    case platform::Distrust::none:
      return "none";
    case platform::Distrust::otherOwner:
      return "otherOwner";
    case platform::Distrust::groupMayWrite:
      return "groupMayWrite";
    case platform::Distrust::othersMayWrite:
      return "othersMayWrite";
    case platform::Distrust::linkOfOther:
      return "linkOfOther";
  }
  return "reason" + std::to_string(why);
}

// The reason comes in the words of platform::distrustName(), not as the identifier that
// refusalReasonName() gives.
std::string describeRefusal(const RefusalNote& refusal) {
  // Quoted: a path is a name that anybody who can make a folder may have chosen.
  return tools::quoted(refusal.path) + ": " +
         std::string(platform::distrustName(static_cast<platform::Distrust>(refusal.why))) +
         " (mode " + modeText(refusal.mode) + ", owner uid " + std::to_string(refusal.owner) +
         ", group " + std::to_string(refusal.group) + ")";
}

std::string describeLaunch(const ParticipantView& participant) {
  // What the value means depends on the result: a process id for a companion that is attached, was
  // started before or was started now, but a status for endedAtStart. The other results leave it
  // out of the sentence.
  const std::int64_t value = participant.launchValue;
  const std::string found =
      participant.foundPath.empty() ? "the companion" : tools::quoted(participant.foundPath);
  switch (participant.launchResult) {
    case LaunchResult::none:
      return "no launch request yet";
    case LaunchResult::windowFound:
      return "a companion window exists: nothing started";
    case LaunchResult::companionAttached:
      return pid(value) + " takes part as a companion: nothing started";
    case LaunchResult::startedOneRuns:
      return "the program started before (" + pid(value) +
             ") still runs and has not taken part yet: nothing started";
    case LaunchResult::searchFailedBefore:
      return "the search failed before in this process: not searched again until it restarts";
    // The choice goes by refusalCount, not by the list of refusals: 2 gives "the trust rule
    // refused 2 on the way".
    case LaunchResult::notFound:
      return participant.refusalCount > 0
                 ? "no companion found: the trust rule refused " +
                       std::to_string(participant.refusalCount) + " on the way"
                 : "no companion found";
    case LaunchResult::watching:
      return "started " + found + " (" + pid(value) + "), watching whether it takes part";
    case LaunchResult::tookPart:
      return "started " + found + " (" + pid(value) + "), and it took part";
    case LaunchResult::running:
      return "started " + found + " (" + pid(value) + "), which ran on without taking part yet";
    case LaunchResult::endedAtStart:
      return "started " + found + ", but it ended at once with status " + std::to_string(value) +
             ", before it took part (its loader or its interpreter failed?)";
    case LaunchResult::startFailed:
      return "found " + found + ", but it did not start";
    case LaunchResult::outOfMemory:
      return "given up for want of memory";
  }
  return "result " + std::to_string(static_cast<std::uint32_t>(participant.launchResult));
}

std::vector<std::string> participantWarnings(const Observation& seen) {
  std::vector<std::string> warnings;
  // Each role is counted by itself, so one process that is both host and companion joins both
  // lists and causes no warning alone.
  for (const auto& [role, name, harm] :
       {std::tuple{participants::kHostRole, "hosts",
                   "one host's end tells the companion that the host has gone"},
        std::tuple{participants::kCompanionRole, "companions",
                   "they split the turns and the commands between them"}}) {
    std::vector<std::uint32_t> ids;
    for (const ParticipantView& participant : seen.participants) {
      if ((participant.roles & role) != 0) ids.push_back(participant.processId);
    }
    // One process or none in a role is normal. Hosts 10 and 11 give "2 hosts take part (pid 10,
    // pid 11): ", followed by the harm.
    if (ids.size() > 1) {
      warnings.push_back(std::to_string(ids.size()) + " " + name + " take part (" + pidList(ids) +
                         "): " + harm);
    }
  }
  return warnings;
}

}  // namespace zemcom::inspect
