/*
 * Turns the JSON lines of a capture back into journal entries. CaptureReader::next pulls one line
 * at a time and passes it to parseCaptureLine, which yields an empty item, a count of missed
 * records or an entry. Numbers are range-checked before they are narrowed to the entry's fields.
 * The field lookups share one error string: an absent optional field leaves it empty, so an empty
 * result counts as wrong only when the string is filled.
 */
#include "capture_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "json_line.h"

namespace zemcom::inspect {
namespace {

using Limits32 = std::numeric_limits<std::int32_t>;
using Limits64 = std::numeric_limits<std::int64_t>;

// The event named as the inspector names it: by its name, or "event<number>" for an event that
// the writing build knew and the inspector did not.
std::optional<std::uint16_t> eventNumber(std::string_view name) {
  const auto* known = std::find(journal::kEventNames.begin(), journal::kEventNames.end(), name);
  if (known != journal::kEventNames.end()) {
    // An event's number is its position in the table of names.
    return static_cast<std::uint16_t>(known - journal::kEventNames.begin());
  }
  constexpr std::string_view kPrefix = "event";
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() == kPrefix.size()) {
    return std::nullopt;
  }
  std::uint16_t number = 0;
  const char* end = name.data() + name.size();
  const auto [stop, status] = std::from_chars(name.data() + kPrefix.size(), end, number);
  // Digits must fill the rest of the name and fit 16 bits: "event300" gives 300, while "event12x"
  // stops early and "event70000" is out of range, so both are refused.
  if (status != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::optional<journal::Side> side(std::string_view name) {
  if (name == "host") return journal::Side::host;
  if (name == "companion") return journal::Side::companion;
  if (name == "library") return journal::Side::library;
  if (name == "unknown") return journal::Side{0};  // a record whose side no build names
  return std::nullopt;
}

// As many whole UTF-8 sequences of `text` as a record's text holds.
std::size_t fittingLength(std::string_view text) {
  if (text.size() <= journal::kTextBytes) return text.size();
  // `text[length]` is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
  // lies inside a character, so it moves back to that character's lead byte, which is then dropped
  // whole. A three-byte character starting at the last position that fits thus costs one byte of
  // room.
  std::size_t length = journal::kTextBytes;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) --length;
  return length;
}

}  // namespace

std::optional<CaptureItem> parseCaptureLine(std::string_view line, std::string& error) {
  // An empty line passes as well, and the '\r' lets blank lines of a file with CRLF endings
  // through.
  if (std::all_of(line.begin(), line.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\r'; })) {
    return CaptureItem{};
  }
  auto object = FlatJsonObject::parse(line, error);
  if (!object) return std::nullopt;
  error.clear();

  // Looked for first, because such a line has none of the keys required of a record.
  if (object->find("missed") != nullptr) {
    const auto missed = object->integer("missed", 0, Limits64::max(), error);
    if (!missed) return std::nullopt;
    CaptureItem item;
    item.missed = static_cast<std::uint64_t>(*missed);
    return item;
  }

  // Checked by presence, because further down an absent number silently becomes 0.
  for (const char* required : {"time_ns", "pid", "event"}) {
    if (object->find(required) == nullptr) {
      error = std::string("no \"") + required + "\": not a journal record";
      return std::nullopt;
    }
  }
  journal::Entry entry;
  const auto eventName = object->string("event", error);
  if (!eventName) return std::nullopt;
  const auto event = eventNumber(*eventName);
  if (!event) {
    error = "an event that no build names: \"" + *eventName + "\"";
    return std::nullopt;
  }
  entry.event = *event;
  // A line without "side" gets the side that belongs to its event. The bound check guards the
  // table, since a numbered event may lie past its end.
  entry.side = *event < journal::kEventCount ? journal::kEventSides[*event] : journal::Side{0};
  if (const auto named = object->string("side", error)) {
    const auto parsed = side(*named);
    if (!parsed) {
      error = "a side that no build names: \"" + *named + "\"";
      return std::nullopt;
    }
    entry.side = *parsed;
  }
  // Tells a "side" that could not be read, which is refused, from one that is absent, which is
  // fine.
  if (!error.empty()) return std::nullopt;

  // Each number, range-checked as the record holds it; absent ones stay 0.
  const auto time = object->integer("time_ns", Limits64::min(), Limits64::max(), error);
  const auto pid = object->integer("pid", 0, std::numeric_limits<std::uint32_t>::max(), error);
  const auto thread =
      object->integer("thread", 0, std::numeric_limits<std::uint32_t>::max(), error);
  const auto counter = object->integer("counter", Limits32::min(), Limits32::max(), error);
  const auto code = object->integer("code", Limits32::min(), Limits32::max(), error);
  const auto value = object->integer("value", Limits64::min(), Limits64::max(), error);
  if (!error.empty()) return std::nullopt;
  entry.time = time.value_or(0);
  entry.processId = static_cast<std::uint32_t>(pid.value_or(0));
  entry.threadKey = static_cast<std::uint32_t>(thread.value_or(0));
  entry.counter = static_cast<std::int32_t>(counter.value_or(0));
  entry.code = static_cast<std::int32_t>(code.value_or(0));
  entry.value = value.value_or(0);

  // Text that is too long is shortened, not refused. The "what" key is not read, as it can be made
  // again from the other fields.
  const auto text = object->string("text", error);
  if (!error.empty()) return std::nullopt;
  if (text) {
    entry.textLength = static_cast<std::uint8_t>(fittingLength(*text));
    std::memcpy(entry.text.data(), text->data(), entry.textLength);
  }
  CaptureItem item;
  item.entry = entry;
  return item;
}

std::optional<CaptureItem> CaptureReader::next() {
  for (;;) {
    if (!std::getline(in_, line_)) return std::nullopt;
    ++lineNumber_;
    // After a successful getline, end of file means that the line had no newline. If such a line
    // still parses, it is returned like the others.
    const bool lastWithoutNewline = in_.eof();
    std::string why;
    auto item = parseCaptureLine(line_, why);
    if (!item) {
      if (lastWithoutNewline) {
        cutShort_ = true;
      } else {
        error_ = "line " + std::to_string(lineNumber_) + ": " + why;
      }
      return std::nullopt;
    }
    // Blank lines and a missed count of 0 carry nothing and are passed over, but they still count
    // in the line number.
    if (item->entry || item->missed > 0) return item;
  }
}

}  // namespace zemcom::inspect
