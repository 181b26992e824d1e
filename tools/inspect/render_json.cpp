/*
 * Builds an observation's JSON document as one string in memory and returns it with a final line
 * break. renderJson writes the outer object and the list of named objects, then hands the block,
 * if there is one, to writeFields, which walks the field table and reads each value from the
 * block's raw bytes. Both write through one JsonWriter, which places commas and line breaks from a
 * stack with one entry for each open bracket. So each open needs its close, and in an object a key
 * goes before each value.
 */
#include <span>
#include <vector>

#include "field_values.h"
#include "quoting.h"
#include "render.h"

namespace zemcom::inspect {
namespace {

// Writes nested objects, indented or on one line, with the commas in the right places.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : indented_(layout == JsonLayout::indented) {}

  void open(char bracket) {
    out_ += bracket;
    empty_.push_back(true);
  }
  // The level is popped before the line break, so the bracket lines up with the line that opened
  // it; an empty container closes at once, as {} or [].
  void close(char bracket) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newline();
    out_ += bracket;
  }
  void key(std::string_view name) {
    separate();
    out_ += quoted(name);
    out_ += indented_ ? ": " : ":";
  }
  void element() { separate(); }
  void value(std::string_view text) { out_ += text; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline();
  }
  void newline() {
    if (!indented_) return;
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }

  bool indented_;
  std::string out_;
  std::vector<bool> empty_;
};

void writeFields(JsonWriter& json, std::span<const tools::FieldInfo> fields,
                 const unsigned char* record) {
  json.open('{');
  for (const tools::FieldInfo& field : fields) {
    // An area's children have offsets counted from the start of that area, since the recursion
    // passes `bytes` as their record.
    const unsigned char* bytes = record + field.offset;
    json.key(field.name);
    switch (field.kind) {
      case tools::FieldKind::text:
        json.value(quoted(textValue(field, bytes)));
        break;
      // A width of 12 gives three numbers, as in [1, 2, 3], on one line in both layouts. The width
      // has to be a multiple of 4, or the last read goes past the field.
      case tools::FieldKind::words32: {
        std::string words = "[";
        for (std::size_t i = 0; i < field.width; i += 4) {
          if (i > 0) words += ", ";
          words += std::to_string(readU32(bytes + i));
        }
        json.value(words + "]");
        break;
      }
      case tools::FieldKind::bytes:
      case tools::FieldKind::gap:
        json.value(quoted(hexBytes(bytes, field.width)));
        break;
      case tools::FieldKind::area:
        writeFields(json, field.children, bytes);
        break;
      default:
        json.value(decimalValue(field, bytes));
        break;
    }
  }
  json.close('}');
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
  json.value(quoted(seen.directory));
  json.key("objects");
  json.open('[');
  for (std::size_t i = 0; i < namedObjects().size(); ++i) {
    json.element();
    json.open('{');
    json.key("name");
    json.value(quoted(namedObjects()[i].name));
    json.key("kind");
    json.value(quoted(namedObjects()[i].kind));
    json.key("exists");
    json.value(seen.exists[i] ? "true" : "false");
    json.close('}');
  }
  json.close(']');
  json.key("block");
  if (seen.block) {
    writeFields(json, tools::statusBlockFields(),
                reinterpret_cast<const unsigned char*>(&*seen.block));
  } else {
    json.value("null");
  }
  json.close('}');
  return json.take() + "\n";
}

}  // namespace zemcom::inspect
