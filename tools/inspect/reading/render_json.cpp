/*
 * Builds the JSON document for one observation. renderJson() owns a JsonWriter that gathers the
 * text, and the write functions append to it in the order in which the members appear. The writer
 * knows only brackets, commas and layout: a member is key() followed by value() or open(), an
 * array item is element() followed by the same, and each open() needs its close(). value() copies
 * its text unchanged, so strings must be quoted before they reach it.
 */
#include <span>
#include <utility>
#include <vector>

#include "common/quoting.h"
#include "field_values.h"
#include "participants_text.h"
#include "render.h"

namespace zemcom::inspect {
namespace {

// Writes nested objects, indented or on one line, with the commas in the right places.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : indented_(layout == JsonLayout::indented) {}

  // Writes no comma: the key() or element() before it has done so, and the outermost bracket needs
  // none.
  void open(char bracket) {
    out_ += bracket;
    empty_.push_back(true);
  }
  void close(char bracket) {
    const bool wasEmpty = empty_.back();
    // Popped before newline(), so the closing bracket is indented like the line that opened it. An
    // empty pair stays together as [] or {}.
    empty_.pop_back();
    if (!wasEmpty) newline();
    out_ += bracket;
  }
  void key(std::string_view name) {
    separate();
    out_ += tools::quoted(name);
    out_ += indented_ ? ": " : ":";
  }
  void element() { separate(); }
  void value(std::string_view text) { out_ += text; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  // Needs an open bracket, as back() of an empty vector is undefined. The first item gets no
  // comma; clearing the flag gives one to those that follow.
  void separate() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline();
  }
  void newline() {
    if (!indented_) return;
    out_ += '\n';
    // Two spaces for each bracket open now: inside the third one, six.
    out_.append(2 * empty_.size(), ' ');
  }

  bool indented_;
  std::string out_;
  // One entry for each open bracket, the innermost last; true until something is written in it.
  std::vector<bool> empty_;
};

void writeFields(JsonWriter& json, std::span<const tools::FieldInfo> fields,
                 const unsigned char* record) {
  json.open('{');
  for (const tools::FieldInfo& field : fields) {
    // Offsets count from the start of the record given, which for the children of an area is the
    // area itself: with an area at 16, its child at 4 lies at byte 20 of the outer record.
    const unsigned char* bytes = record + field.offset;
    json.key(field.name);
    switch (field.kind) {
      case tools::FieldKind::text:
        json.value(tools::quoted(textValue(field, bytes)));
        break;
      case tools::FieldKind::words32: {
        std::string words = "[";
        // The width counts bytes, four to a word, so 12 gives three numbers. The list is built by
        // hand and stays on one line in both layouts.
        for (std::size_t i = 0; i < field.width; i += 4) {
          if (i > 0) words += ", ";
          words += std::to_string(readU32(bytes + i));
        }
        json.value(words + "]");
        break;
      }
      case tools::FieldKind::bytes:
      case tools::FieldKind::gap:
        json.value(tools::quoted(hexBytes(bytes, field.width)));
        break;
      case tools::FieldKind::area:
        writeFields(json, field.children, bytes);
        break;
      // This text goes out without quotes, so it must be valid JSON by itself.
      default:
        json.value(decimalValue(field, bytes));
        break;
    }
  }
  json.close('}');
}

void writeLaunch(JsonWriter& json, const ParticipantView& participant) {
  json.open('{');
  json.key("result");
  json.value(tools::quoted(launchResultName(participant.launchResult)));
  json.key("what");
  json.value(tools::quoted(describeLaunch(participant)));
  // The bare number of the launch, whose meaning hangs on the result; describeLaunch() shows which
  // results use it and how.
  json.key("value");
  json.value(std::to_string(participant.launchValue));
  json.key("monotonicMs");
  json.value(millisecondsText(participant.launchTime));
  json.key("found");
  json.value(tools::quoted(participant.foundPath));
  json.key("startedPid");
  json.value(std::to_string(participant.startedId));
  json.key("startedRuns");
  json.value(participant.startedRuns ? "true" : "false");
  json.key("refusalCount");
  json.value(std::to_string(participant.refusalCount));
  json.key("refusals");
  json.open('[');
  for (const RefusalNote& refusal : participant.refusals) {
    json.element();
    json.open('{');
    json.key("path");
    json.value(tools::quoted(refusal.path));
    json.key("reason");
    json.value(tools::quoted(refusalReasonName(refusal.why)));
    json.key("what");
    json.value(tools::quoted(describeRefusal(refusal)));
    json.key("owner");
    json.value(std::to_string(refusal.owner));
    json.key("group");
    json.value(std::to_string(refusal.group));
    json.key("mode");
    json.value(tools::quoted(modeText(refusal.mode)));
    json.close('}');
  }
  json.close(']');
  json.close('}');
}

// Adds three members to the object that is already open, so it must be called where a key may
// stand, not after a key().
void writeParticipants(JsonWriter& json, const Observation& seen) {
  json.key("participants");
  json.open('[');
  for (const ParticipantView& participant : seen.participants) {
    json.element();
    json.open('{');
    json.key("pid");
    json.value(std::to_string(participant.processId));
    json.key("roles");
    json.open('[');
    // Where rolesText() says "launcher" for a process that only launched, the array here stays
    // empty.
    for (const auto& [role, name] : {std::pair{participants::kHostRole, "host"},
                                     std::pair{participants::kCompanionRole, "companion"}}) {
      if ((participant.roles & role) == 0) continue;
      json.element();
      json.value(tools::quoted(name));
    }
    json.close(']');
    json.key("program");
    json.value(tools::quoted(participant.program));
    json.key("sinceMs");
    json.value(millisecondsText(participant.since));
    json.key("inPaintCall");
    json.value(participant.inPaintCall ? "true" : "false");
    // Left out, not null, when there was no launch request, so readers must expect the member to
    // be missing.
    if (participant.launchResult != participants::LaunchResult::none) {
      json.key("launch");
      writeLaunch(json, participant);
    }
    json.close('}');
  }
  json.close(']');
  json.key("windows");
  json.open('[');
  for (const WindowSeen& window : seen.windows) {
    json.element();
    json.open('{');
    json.key("title");
    json.value(tools::quoted(window.title));
    json.key("pids");
    json.open('[');
    for (const std::uint32_t id : window.processIds) {
      json.element();
      json.value(std::to_string(id));
    }
    json.close(']');
    json.close('}');
  }
  json.close(']');
  json.key("warnings");
  json.open('[');
  for (const std::string& warning : participantWarnings(seen)) {
    json.element();
    json.value(tools::quoted(warning));
  }
  json.close(']');
}

}  // namespace

std::string renderJson(const Observation& seen, JsonLayout layout) {
  JsonWriter json(layout);
  json.open('{');
  json.key("schemaVersion");
  json.value(std::to_string(kJsonSchemaVersion));
  json.key("monotonicMs");
  json.value(millisecondsText(seen.monotonicNs));
  json.key("objectsDirectory");
  json.value(tools::quoted(seen.directory));
  json.key("objects");
  json.open('[');
  const auto objects = names::exchangeObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    json.element();
    json.open('{');
    json.key("name");
    json.value(tools::quoted(objects[i].name));
    json.key("kind");
    json.value(tools::quoted(names::kindName(objects[i].kind)));
    json.key("exists");
    json.value(seen.exists[i] ? "true" : "false");
    json.close('}');
  }
  json.close(']');
  writeParticipants(json, seen);
  json.key("block");
  // The language allows any object's bytes to be read through unsigned char, so the field table
  // can address the struct by offsets.
  if (seen.block) {
    writeFields(json, tools::statusBlockFields(),
                reinterpret_cast<const unsigned char*>(&*seen.block));
  } else {
    json.value("null");
  }
  // Why something is there that could not be read, in the library's words; null when nothing
  // is amiss.
  for (const auto& [name, problem] :
       {std::pair{"blockProblem", &seen.blockProblem},
        std::pair{"participantsProblem", &seen.participantsProblem}}) {
    // Both keys are written even when there is no problem, so readers can count on finding them.
    json.key(name);
    json.value(problem->empty() ? "null" : tools::quoted(*problem));
  }
  json.close('}');
  // The newline ends the document, so that in the one-line layout the next one starts on a line of
  // its own.
  return json.take() + "\n";
}

}  // namespace zemcom::inspect
