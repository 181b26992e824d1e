/*
 * Walks the UTF-8 text one code point at a time and appends each to a new quoted string, escaped
 * where needed.
 */
#include "quoting.h"

#include <cstdint>
#include <cstdio>

#include "unicode/utf.h"

namespace zemcom::tools {
namespace {

void appendEscape(std::string& out, char32_t cp) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
  out += escape;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    // A byte that starts no valid sequence stands for itself as one U+FFFD.
    const auto decoded = unicode::decodeUtf8(utf8, i);
    // Without this step a bad byte would hold the loop in place.
    if (!decoded) ++i;
    const char32_t cp = decoded.value_or(unicode::kReplacement);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isControl(cp)) {
      appendEscape(out, cp);
    } else {
      unicode::appendUtf8(cp, out);
    }
  }
  out += '"';
  return out;
}

}  // namespace zemcom::tools
