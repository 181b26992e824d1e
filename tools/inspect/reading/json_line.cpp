/*
 * Parses one line of JSON into named members and answers typed questions about them. A Reader
 * moves a single position forward through the text; its methods consume what they recognise and
 * leave the position just behind it, so the order of their calls is the grammar. The first failure
 * writes a message with its column and travels up as an empty result, and no member read so far is
 * kept. Numbers stay text until integer() converts them.
 */
#include "json_line.h"

#include <charconv>

#include "unicode/utf.h"

namespace zemcom::inspect {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Good for one call of object(), since the position is not set back. It holds the text as a view
// and the error by reference, so both must outlive it.
class Reader {
 public:
  Reader(std::string_view text, std::string& error) : text_(text), error_(error) {}

  std::optional<std::vector<JsonMember>> object() {
    skipSpace();
    if (!take('{')) return fail("no JSON object");
    std::vector<JsonMember> members;
    skipSpace();
    if (!take('}')) {
      for (;;) {
        skipSpace();
        if (peek() != '"') return fail("a member name was expected");
        JsonMember member;
        auto name = string();
        if (!name) return std::nullopt;
        member.name = std::move(*name);
        for (const JsonMember& earlier : members) {
          if (earlier.name == member.name) return fail("the member \"" + member.name + "\" twice");
        }
        skipSpace();
        if (!take(':')) return fail("':' was expected");
        skipSpace();
        if (!value(member)) return std::nullopt;
        members.push_back(std::move(member));
        skipSpace();
        if (take('}')) break;
        // After a comma the loop demands another name, so {"a":1,} fails with "a member name was
        // expected" at column 8.
        if (!take(',')) return fail("',' or '}' was expected");
      }
    }
    skipSpace();
    if (at_ != text_.size()) return fail("text after the object");
    return members;
  }

 private:
  // The '\0' given at the end looks just like a NUL byte in the text, so callers that must tell
  // them apart also compare at_ with the size.
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }
  // The column counts bytes from 1, not characters. Functions that give an optional can return
  // this result directly; those that give a bool return false on their own.
  std::nullopt_t fail(const std::string& what) {
    error_ = what + " at column " + std::to_string(at_ + 1);
    return std::nullopt;
  }

  bool value(JsonMember& member) {
    const char c = peek();
    if (c == '"') {
      auto text = string();
      if (!text) return false;
      member.kind = JsonMember::Kind::string;
      member.value = std::move(*text);
      return true;
    }
    if (c == '-' || isDigit(c)) {
      auto text = number();
      if (!text) return false;
      member.kind = JsonMember::Kind::number;
      member.value = std::move(*text);
      return true;
    }
    // Only the prefix is matched: for truex the member becomes true, and object() then refuses the
    // x where it expects ',' or '}'.
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        member.kind = word == "null" ? JsonMember::Kind::null : JsonMember::Kind::boolean;
        member.value = word;
        return true;
      }
    }
    if (c == '{' || c == '[') {
      fail("a nested value, which no journal record holds,");
      return false;
    }
    fail("a value was expected");
    return false;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<std::string> number() {
    const std::size_t start = at_;
    take('-');
    if (take('0')) {
      if (isDigit(peek())) return fail("a number with a leading zero");
    } else if (!digits()) {
      return fail("a digit was expected");
    }
    if (take('.') && !digits()) return fail("a digit was expected after '.'");
    if (take('e') || take('E')) {
      // At most one sign is taken; in 1e+-5 the '-' then fails because it is no digit.
      if (!take('+')) take('-');
      if (!digits()) return fail("a digit was expected in the exponent");
    }
    return std::string(text_.substr(start, at_ - start));
  }
  bool digits() {
    const std::size_t start = at_;
    while (isDigit(peek()) && at_ < text_.size()) ++at_;
    return at_ > start;
  }

  std::optional<std::string> string() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) return fail("the string is not closed");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and text
      // beyond ASCII would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        if (!escape(out)) return std::nullopt;
        continue;
      }
      // A byte that starts no valid UTF-8 sequence stands for itself as one U+FFFD.
      const auto decoded = unicode::decodeUtf8(text_, at_);
      if (!decoded) ++at_;
      unicode::appendUtf8(decoded.value_or(unicode::kReplacement), out);
    }
  }

  bool escape(std::string& out) {
    ++at_;  // the backslash
    const char c = peek();
    if (at_ >= text_.size()) {
      fail("the string is not closed");
      return false;
    }
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        // Back onto the unknown character, so that the column names it and not the one behind it.
        --at_;
        fail("an unknown escape");
        return false;
    }
    auto unit = hexUnit();
    if (!unit) return false;
    char32_t codePoint = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
      const std::size_t low = at_;
      at_ += 2;
      auto second = hexUnit();
      if (!second) return false;
      if (*second >= 0xDC00 && *second <= 0xDFFF) {
        codePoint = 0x10000 + ((*unit - 0xD800) << 10U) + (*second - 0xDC00);
      } else {
        at_ = low;  // a lone high surrogate; the next escape stands on its own
      }
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = unicode::kReplacement;
    unicode::appendUtf8(codePoint, out);
    return true;
  }

  std::optional<char32_t> hexUnit() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const auto digit = hexDigit(peek());
      if (!digit || at_ >= text_.size()) return fail("four hex digits were expected after \\u");
      unit = unit * 16 + *digit;
      ++at_;
    }
    return unit;
  }

  std::string_view text_;
  std::string& error_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<FlatJsonObject> FlatJsonObject::parse(std::string_view line, std::string& error) {
  auto members = Reader(line, error).object();
  if (!members) return std::nullopt;
  FlatJsonObject object;
  object.members_ = std::move(*members);
  return object;
}

// The pointer leads into members_, so it must not be used after this object is gone.
const JsonMember* FlatJsonObject::find(std::string_view name) const {
  for (const JsonMember& member : members_) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

std::optional<std::int64_t> FlatJsonObject::integer(std::string_view name, std::int64_t low,
                                                    std::int64_t high, std::string& error) const {
  const JsonMember* member = find(name);
  // An absent member leaves error untouched, so a caller can tell it from a refused value only if
  // error was empty before the call.
  if (member == nullptr) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = member->value.data();
  const char* end = begin + member->value.size();
  const auto [stop, status] = std::from_chars(begin, end, value);
  // from_chars stops at the first character that does not fit an integer, so 1.5 and 1e3 are
  // refused by stop != end, and a number too large for 64 bits by status. The kind check keeps out
  // a string such as "12", which would convert.
  if (member->kind != JsonMember::Kind::number || status != std::errc() || stop != end ||
      value < low || value > high) {
    error = "\"" + std::string(name) + "\" is no integer from " + std::to_string(low) + " to " +
            std::to_string(high);
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> FlatJsonObject::string(std::string_view name, std::string& error) const {
  const JsonMember* member = find(name);
  if (member == nullptr) return std::nullopt;
  if (member->kind != JsonMember::Kind::string) {
    error = "\"" + std::string(name) + "\" is no string";
    return std::nullopt;
  }
  return member->value;
}

}  // namespace zemcom::inspect
