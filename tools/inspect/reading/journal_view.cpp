/*
 * Puts journal entries into words, for a table row or a JSON line. describeEvent picks the wording
 * by event, and the helpers above it interpret `code`, `value` and the text, whose meaning changes
 * from event to event. Both output forms end with that same description, and the JSON form also
 * carries the raw fields that the capture reader needs. Nothing is kept between calls. Codes
 * without a wording are mostly shown as numbers, so an entry from another build can still be
 * printed.
 */
#include "journal_view.h"

#include <zemcom/zemcom.h>

#include <array>
#include <cinttypes>
#include <cstdio>

#include "common/block_fields.h"
#include "common/quoting.h"
#include "journal/event_codes.h"
#include "participants_text.h"
#include "platform/launch_primitives.h"

namespace zemcom::inspect {
namespace {

using journal::Event;
namespace codes = journal::codes;

std::string command(std::int32_t code) {
  // The lookup gives null for a code it has no name for; the number is shown then.
  const char* name = tools::commandEntryPoint(static_cast<std::uint32_t>(code));
  return name == nullptr ? "command " + std::to_string(code) : std::string(name);
}

std::string milliseconds(std::int64_t nanoseconds) {
  // Enough for the widest 64-bit value, which takes 21 characters and the terminator. 1250000
  // gives "1.250 ms".
  std::array<char, 32> text{};
  (void)std::snprintf(text.data(), text.size(), "%.3f ms", static_cast<double>(nanoseconds) / 1e6);
  return text.data();
}

// " after 1.250 ms", or nothing when the duration was not measured.
std::string after(std::int64_t nanoseconds) {
  return nanoseconds > 0 ? " after " + milliseconds(nanoseconds) : std::string();
}

std::string notice(const journal::Entry& entry) {
  const auto code = static_cast<std::uint32_t>(entry.code);
  // The two green states return early because they have no position to show.
  if (code == ZEM_CLICK_GREEN_ON) return "green state on";
  if (code == ZEM_CLICK_GREEN_OFF) return "green state off";
  // `value` packs two signed 32-bit coordinates, x in the upper half and y in the lower.
  // 0x0000000AFFFFFFFB gives x = 10 and y = -5. Shifting as unsigned keeps the sign of the whole
  // value out of the split.
  const auto x = static_cast<std::int32_t>(static_cast<std::uint64_t>(entry.value) >> 32U);
  const auto y = static_cast<std::int32_t>(static_cast<std::uint64_t>(entry.value));
  std::string text =
      code == ZEM_CLICK_MAP_POSITION ? "map tap" : "tap, click code " + std::to_string(code);
  text += " at " + std::to_string(x) + "," + std::to_string(y);
  // The seen notice shares this wording but leaves the text out.
  if (entry.event == static_cast<std::uint16_t>(Event::noticeSent)) {
    text += " " + tools::quoted(entry.textView());
  }
  return text;
}

std::string dropReason(std::int32_t code) {
  switch (code) {
    case codes::kLockBusy:
      return "list lock busy";
    case codes::kFrameUnreadable:
      return "frame record unreadable";
    case codes::kHeldBackByNotice:
      return "held back: a notice goes first";
    default:
      return "reason " + std::to_string(code);
  }
}

std::string pidOf(std::int64_t value) { return "pid " + std::to_string(value); }

std::string skipReason(const journal::Entry& entry) {
  switch (entry.code) {
    case codes::kWindowFound:
      return "a companion window exists";
    case codes::kCompanionAttached:
      return pidOf(entry.value) + " takes part as a companion";
    case codes::kStartedOneRuns:
      return "the program started before (" + pidOf(entry.value) + ") still runs";
    case codes::kSearchFailedBefore:
      return "the search failed before in this process";
    default:
      return "reason " + std::to_string(entry.code);
  }
}

std::string roleTaken(const journal::Entry& entry) {
  // Any code other than the host's reads as companion.
  const bool host = entry.code == codes::kHostRole;
  std::string text = host ? "takes part as the host" : "takes part as a companion";
  // `value` is the number of others already in the same role; 0 adds nothing, and 1 as host gives
  // "takes part as the host: a second host, beside 1 other".
  if (entry.value > 0) {
    text += std::string(": a second ") + (host ? "host" : "companion") + ", beside " +
            std::to_string(entry.value) + (entry.value == 1 ? " other" : " others");
  }
  return text;
}

std::string refusal(const journal::Entry& entry) {
  // The low 16 bits hold the mode and the upper 32 the owner: 0x000003E8000001ED is mode 0755
  // (octal) and uid 1000. Bits 16 to 31 are ignored.
  const auto value = static_cast<std::uint64_t>(entry.value);
  return "refused " + tools::quoted(entry.textView()) + ": " +
         std::string(platform::distrustName(static_cast<platform::Distrust>(entry.code))) +
         " (mode " + modeText(static_cast<std::uint32_t>(value & 0xFFFFU)) + ", owner uid " +
         std::to_string(value >> 32U) + ")";
}

}  // namespace

std::string describeEvent(const journal::Entry& entry) {
  // Has to come before the cast and the switch, which know only the events of this build. The raw
  // numbers keep the record readable when a newer build wrote it.
  if (entry.event >= journal::kEventCount) {
    return "event " + std::to_string(entry.event) + ", code " + std::to_string(entry.code) +
           ", value " + std::to_string(entry.value);
  }
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new event that has no wording yet.
  switch (static_cast<Event>(entry.event)) {
    case Event::libraryLoaded:
      return "module version " + std::to_string(entry.code);
    case Event::libraryInert:
      return "inert: " + tools::quoted(entry.textView());
    case Event::libraryUnloaded:
      return "unloaded";
    case Event::hostStarted:
      return "HX_Init_V01";
    case Event::hostEnded:
      return "HX_Exit_V01";
    case Event::framePublished:
      return "frame handed over";
    case Event::frameDropped:
      return "frame given up: " + dropReason(entry.code);
    case Event::frameFinished:
      // Every branch of this inner switch returns, so it cannot fall through into the next event.
      switch (entry.code) {
        case codes::kFinished:
          return "companion finished" + after(entry.value);
        case codes::kTimedOut:
          return "companion timed out" + after(entry.value);
        case codes::kNobodyWaiting:
          return "no companion waiting";
        default:
          return "code " + std::to_string(entry.code);
      }
    case Event::noticeSent:
    case Event::noticeSeen:
      return notice(entry);
    case Event::positionStored:
      return "position stored";
    case Event::positionDropped:
      return "position dropped: " + dropReason(entry.code);
    case Event::commandReceived:
      return command(entry.code) + " received" + after(entry.value);
    case Event::commandReplied:
      return command(entry.code) + " replied, result " + std::to_string(entry.value);
    case Event::searchRun:
      return (entry.code == codes::kFound ? std::string("found") : std::string("not found")) +
             after(entry.value);
    case Event::companionStarted:
      // The value is the program's process id in all three wordings; the code only tells how far
      // it had come.
      switch (entry.code) {
        case codes::kTookPart:
          return "started with Start_Silent_POI (" + pidOf(entry.value) + "), and it took part";
        case codes::kStillRunning:
          return "started with Start_Silent_POI (" + pidOf(entry.value) +
                 "), running without taking part yet";
        default:
          return "started with Start_Silent_POI (" + pidOf(entry.value) + ")";
      }
    case Event::companionRefused:
      // Only with this code is `value` read as an exit status; for other codes it is not shown.
      if (entry.code == codes::kEndedAtStart) {
        return "started, but it ended at once with status " + std::to_string(entry.value) +
               ", before it took part";
      }
      return "found, but it did not start";
    case Event::turnTaken:
      return "turn taken" + after(entry.value);
    case Event::turnFinished:
      return "turn finished" + after(entry.value);
    case Event::commandSent:
      return command(entry.code) + " sent";
    case Event::commandAnswered:
      return command(entry.code) + " answered" + after(entry.value);
    case Event::commandTimedOut:
      return command(entry.code) + " not answered" + after(entry.value);
    case Event::companionCutOff:
      return "wrong paint access word: cut off from the shared block";
    case Event::roleTaken:
      return roleTaken(entry);
    case Event::searchRefused:
      return refusal(entry);
    case Event::launchSkipped:
      return "nothing started: " + skipReason(entry);
  }
  return {};
}

std::string_view sideName(journal::Side side) {
  switch (side) {
    case journal::Side::host:
      return "host";
    case journal::Side::companion:
      return "companion";
    case journal::Side::library:
      return "library";
  }
  // Also reached for the side value 0, which the capture reader stores for "unknown", so that name
  // survives being written and read back.
  return "unknown";
}

std::string eventTableHeader() {
  // The spacing repeats the column widths of the format in eventTableRow; a change to one needs
  // the same change in the other.
  return "           time      pid  side       event             counter  what\n";
}

std::string eventTableRow(const journal::Entry& entry) {
  const std::string_view name = entry.eventName();
  // This fallback is the spelling that the capture reader turns back into a number.
  const std::string event =
      name.empty() ? "event" + std::to_string(entry.event) : std::string(name);
  // The side is printed with an explicit length because a string_view need not end in a zero byte.
  // Time is rounded to microseconds: 1234567890 ns shows as 1.234568.
  std::array<char, 128> start{};
  (void)std::snprintf(start.data(), start.size(),
                      "%15.6f %8" PRIu32 "  %-9.*s  %-16s  %7" PRId32 "  ",
                      static_cast<double>(entry.time) / 1e9, entry.processId,
                      static_cast<int>(sideName(entry.side).size()), sideName(entry.side).data(),
                      event.c_str(), entry.counter);
  return start.data() + describeEvent(entry) + "\n";
}

std::string eventJsonLine(const journal::Entry& entry) {
  // The key names are a contract with parseCaptureLine, which looks them up. Time is written as
  // whole nanoseconds, so unlike the table this form loses no precision.
  std::string line = "{\"time_ns\":" + std::to_string(entry.time) +
                     ",\"pid\":" + std::to_string(entry.processId) +
                     ",\"thread\":" + std::to_string(entry.threadKey) +
                     ",\"side\":" + tools::quoted(sideName(entry.side)) + ",\"event\":";
  const std::string_view name = entry.eventName();
  line += tools::quoted(name.empty() ? "event" + std::to_string(entry.event) : std::string(name));
  line += ",\"counter\":" + std::to_string(entry.counter) +
          ",\"code\":" + std::to_string(entry.code) + ",\"value\":" + std::to_string(entry.value);
  // An empty text is left out; reading the line back gives a length of 0, the same as before.
  if (entry.textLength > 0) line += ",\"text\":" + tools::quoted(entry.textView());
  // Meant for people and simple filters.
  line += ",\"what\":" + tools::quoted(describeEvent(entry)) + "}\n";
  return line;
}

std::string missedTableRow(std::uint64_t missed) {
  // Has no time or process id, since the records it stands for were never read.
  return "                                    missed " + std::to_string(missed) +
         (missed == 1 ? " record\n" : " records\n");
}

std::string missedJsonLine(std::uint64_t missed) {
  // Read back through the "missed" key, so a gap keeps its place among the records: 12 gives
  // {"missed":12}.
  return "{\"missed\":" + std::to_string(missed) + "}\n";
}

}  // namespace zemcom::inspect
