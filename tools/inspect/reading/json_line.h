// One line of JSON that holds a flat object, as the inspector writes its JSON lines: members whose
// values are numbers, strings, true, false or null. Reading a saved capture back takes nothing
// more, and whatever else a line holds (nesting, a number that is no integer where one is
// needed, a stray byte) is refused with the reason, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemcom::inspect {

struct JsonMember {
  enum class Kind { number, string, boolean, null };
  std::string name;
  Kind kind = Kind::null;
  // A number as written (validated as JSON); a string unescaped, in UTF-8 (escapes of lone
  // surrogates and bytes that are not UTF-8 become U+FFFD); "true" or "false".
  std::string value;
};

class FlatJsonObject {
 public:
  // The object on `line` (surrounding white space allowed), or nothing with `error` saying
  // what is wrong and where.
  static std::optional<FlatJsonObject> parse(std::string_view line, std::string& error);

  [[nodiscard]] const JsonMember* find(std::string_view name) const;
  // The member `name` as an integer within [low, high]; nothing when it is absent. `error`
  // is set when it is there but no integer in range.
  [[nodiscard]] std::optional<std::int64_t> integer(std::string_view name, std::int64_t low,
                                                    std::int64_t high, std::string& error) const;
  // The member `name` as a string; nothing when it is absent (`error` set when it is no string).
  [[nodiscard]] std::optional<std::string> string(std::string_view name, std::string& error) const;

  [[nodiscard]] const std::vector<JsonMember>& members() const { return members_; }

 private:
  std::vector<JsonMember> members_;
};

}  // namespace zemcom::inspect
