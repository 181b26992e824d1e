/*
 * Turns one observed state into the plain-text table shown in a terminal. renderTable builds a
 * single string from top to bottom: time line, named objects, participants and windows, then the
 * status block field by field. The block rows come from a table of field descriptions that is
 * walked recursively over the block's raw bytes, so layout knowledge stays in that table. With an
 * earlier state at hand and highlighting asked for, object and block rows that differ from it are
 * wrapped in reverse video; the participant and window sections are not compared.
 */
#include <cstdio>
#include <cstring>
#include <span>

#include "common/quoting.h"
#include "field_values.h"
#include "participants_text.h"
#include "render.h"

namespace zemcom::inspect {
namespace {

constexpr std::size_t kBytesShown = 16;

// Reverse video for a row that changed since the state shown before.
constexpr const char* kChangedOn = "\x1b[7m";
constexpr const char* kChangedOff = "\x1b[0m";

// How the rows of one table compare with the state shown before.
struct Comparison {
  bool highlight = false;
  const unsigned char* previousRecord = nullptr;  // null: no block before, every row is new
};

// The row comes in already padded, so the escape codes don't count towards column widths. Reverse
// video ends before the line break and can't run on into the next row.
std::string markedRow(const std::string& row, bool changed) {
  return changed ? kChangedOn + row + kChangedOff + "\n" : row + "\n";
}

// Never cuts: a longer text pushes the columns after it to the right. Width counts bytes, so text
// with multi-byte characters gets fewer spaces than its look on screen would need.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string rightAligned(std::size_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The count of non-zero bytes covers the whole field, also the part that isn't printed. A 64-byte
// field with 3 bytes set shows its first 16 in hex, then "... (3 of 64 bytes not 0)".
std::string bytesSummary(const unsigned char* bytes, std::size_t count) {
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < count; ++i) nonZero += bytes[i] != 0 ? 1 : 0;
  if (nonZero == 0) return "all " + std::to_string(count) + " bytes 0";
  if (count <= kBytesShown) return hexBytes(bytes, count);
  return hexBytes(bytes, kBytesShown) + "... (" + std::to_string(nonZero) + " of " +
         std::to_string(count) + " bytes not 0)";
}

std::string tableValue(const tools::FieldInfo& field, const unsigned char* bytes) {
  switch (field.kind) {
    case tools::FieldKind::text:
      return tools::quoted(textValue(field, bytes));
    case tools::FieldKind::words32: {
      std::string words;
      // Reads four bytes per step, so the width must be a multiple of 4 or the last read would run
      // past the field. A width of 8 holding 5 and 7 gives "5 7".
      for (std::size_t i = 0; i < field.width; i += 4) {
        if (i > 0) words += ' ';
        words += std::to_string(readU32(bytes + i));
      }
      return words;
    }
    case tools::FieldKind::handle32: {
      // Needs 11 characters: "0x", eight digits and the terminating null.
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(readU32(bytes)));
      return hex;
    }
    case tools::FieldKind::bytes:
    case tools::FieldKind::gap:
      return bytesSummary(bytes, field.width);
    default:
      return decimalValue(field, bytes);
  }
}

// `base` is the offset of `record` in the block; `compared` compares the block as a whole.
void writeRows(std::string& out, std::span<const tools::FieldInfo> fields,
               const unsigned char* record, std::size_t base, const std::string& prefix,
               const Comparison& compared) {
  for (const tools::FieldInfo& field : fields) {
    const std::string name = prefix + std::string(field.name);
    if (field.kind == tools::FieldKind::area) {
      // An area gets no row of its own, only its children do. Record and base advance by the same
      // amount, while previousRecord stays at the start of the block. For an area at 64 with a
      // child at 8, the child is read at record + 8 and compared at previousRecord + 72.
      writeRows(out, field.children, record + field.offset, base + field.offset, name + ".",
                compared);
      continue;
    }
    const std::size_t at = base + field.offset;
    // Compares stored bytes, not the printed text. If byte 40 of a 64-byte field goes from 1 to 2,
    // the row is marked although its text reads the same.
    const bool changed =
        compared.highlight &&
        (compared.previousRecord == nullptr ||
         std::memcmp(compared.previousRecord + at, record + field.offset, field.width) != 0);
    out += markedRow("  " + rightAligned(at, 6) + "  " + rightAligned(field.width, 5) + "  " +
                         padded(name, 30) + "  " + tableValue(field, record + field.offset),
                     changed);
  }
}

std::string timeLine(const Observation& seen, const Observation* previous) {
  std::string line =
      "Seen at: " + millisecondsText(seen.monotonicNs) + " ms of the monotonic clock";
  if (previous != nullptr) {
    line += ", " + millisecondsText(seen.monotonicNs - previous->monotonicNs) +
            " ms after the state before";
  }
  return line + "\n";
}

// Both times are in nanoseconds. A start of 0 or less, or one not before now, gives "0.0 s"
// instead of a negative or meaninglessly long time; 2340000000 ns apart gives "2.3 s".
std::string secondsSince(std::int64_t now, std::int64_t since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                since > 0 && now > since ? static_cast<double>(now - since) / 1e9 : 0.0);
  return text;
}

// Whether the i-th of the exchange's objects is there, in words.
std::string objectStateText(const Observation& seen, std::size_t i) {
  // The order decides when several flags are set: existing wins over left over, and left over over
  // unusable.
  if (seen.exists[i]) return "exists";
  if (seen.leftOver[i]) return "absent (its file is left over: no process holds it)";
  if (seen.unusable[i]) return "unusable (something is there that no open accepts)";
  return "absent";
}

// Who takes part, what each launcher did last, which windows are announced.
void writeParticipants(std::string& out, const Observation& seen) {
  out += "\nProcesses taking part\n";
  if (!seen.participantsProblem.empty()) {
    // The library's reason, as plain as the objects directory above, which it names.
    out +=
        "  unknown: the record of participants cannot be read: " + seen.participantsProblem + "\n";
  } else if (seen.participants.empty()) {
    out += "  none\n";
  }
  for (const ParticipantView& participant : seen.participants) {
    out += "  pid " + padded(std::to_string(participant.processId), 8) +
           padded(rolesText(participant.roles), 16) + "for " +
           padded(secondsSince(seen.monotonicNs, participant.since), 10) +
           tools::quoted(participant.program) +
           (participant.inPaintCall ? ", waiting in its paint call" : "") + "\n";
    // Skips the refusals below as well, not just the launch line.
    if (participant.launchResult == participants::LaunchResult::none) continue;
    out += "      last launch: " + describeLaunch(participant) +
           (participant.launchChanging ? " (being written)" : "") + "\n";
    if (participant.startedId != 0) {
      out += "      started pid " + std::to_string(participant.startedId) +
             (participant.startedRuns ? ": runs" : ": has ended") + "\n";
    }
    for (const RefusalNote& refusal : participant.refusals) {
      out += "      refused " + describeRefusal(refusal) + "\n";
    }
    // The list may hold fewer refusals than were counted: 7 counted and 4 listed gives "3 more
    // refusals". Testing first keeps the subtraction from going below zero.
    if (participant.refusalCount > participant.refusals.size()) {
      out += "      ... and " +
             std::to_string(participant.refusalCount - participant.refusals.size()) +
             " more refusals (zemcom-inspect --events --kind searchRefused shows each)\n";
    }
  }
  for (const std::string& warning : participantWarnings(seen))
    out += "  warning: " + warning + "\n";
  out += "\nAnnounced windows\n";
  if (seen.windows.empty()) out += "  none\n";
  for (const WindowSeen& window : seen.windows) {
    std::string ids;
    for (const std::uint32_t id : window.processIds) {
      ids += (ids.empty() ? "pid " : ", pid ") + std::to_string(id);
    }
    out += "  " + padded(tools::quoted(window.title), 24) + ids + "\n";
  }
}

}  // namespace

std::string renderTable(const Observation& seen, const TableContext& context) {
  const Observation* previous = context.previous;
  // True only with a previous state, which is what lets the code below dereference previous after
  // testing highlight alone.
  const bool highlight = context.highlightChanges && previous != nullptr;
  std::string out = timeLine(seen, previous);
  if (highlight) {
    out += std::string(kChangedOn) + "Highlighted" + kChangedOff +
           ": what changed since the state before\n";
  }
  out += "Objects directory: " + seen.directory + "\n\nNamed objects\n";
  const auto objects = names::exchangeObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Compares the wording, so a row is marked exactly when the state it shows has changed.
    out += markedRow("  " + padded(std::string(objects[i].name), 24) +
                         padded(std::string(names::kindName(objects[i].kind)), 9) +
                         objectStateText(seen, i),
                     highlight && objectStateText(seen, i) != objectStateText(*previous, i));
  }
  writeParticipants(out, seen);
  // Participants are already written by now, so they appear even when there is no block to show.
  if (!seen.block && !seen.blockProblem.empty()) {
    out += "\nStatus block: cannot be read: " + seen.blockProblem + "\n";
    return out;
  }
  if (!seen.block) {
    out += "\nStatus block: none (no process holds it)\n";
    return out;
  }
  out += "\nStatus block (" + std::to_string(sizeof(StatusBlock)) + " bytes)\n";
  // The heading widths match those in writeRows (6, 5 and 30); change them together.
  out += "  Offset  Width  " + padded("Field", 30) + "  Value\n";
  Comparison compared;
  compared.highlight = highlight;
  if (highlight && previous->block) {
    compared.previousRecord = reinterpret_cast<const unsigned char*>(&*previous->block);
  }
  // Base 0 and an empty prefix start the recursion at the top of the block, so printed offsets
  // count from its first byte.
  writeRows(out, tools::statusBlockFields(), reinterpret_cast<const unsigned char*>(&*seen.block),
            0, "", compared);
  return out;
}

}  // namespace zemcom::inspect
