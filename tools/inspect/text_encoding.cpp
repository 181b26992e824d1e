/*
 * Converts text in two steps that meet in UTF-8: utf16ToUtf8 turns units into bytes, and quoted
 * decodes such bytes one code point at a time and encodes them again, escaped where needed.
 * Because quoted decodes before it writes, a byte that fits no sequence is replaced instead of
 * being copied through.
 */
#include "text_encoding.h"

#include <cstdint>
#include <cstdio>

namespace zemcom::inspect {
namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendEscape(std::string& out, std::uint32_t cp) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
  out += escape;
}

// Decodes one UTF-8 sequence that utf16ToUtf8 (or any valid encoder) produced; gives the code
// point and advances `i`. Invalid bytes come out as U+FFFD one at a time.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
  std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) {
      // Skips the lead byte alone, so that the byte which broke the sequence is read again as a
      // start of its own: C3 41 gives U+FFFD and then A.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

bool isControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

std::string utf16ToUtf8(const ZemUnit* units, std::size_t capacity) {
  std::string out;
  for (std::size_t i = 0; i < capacity && units[i] != 0; ++i) {
    const std::uint32_t unit = units[i];
    // A pair is joined when its low half also lies within `capacity`: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < capacity && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      const std::uint32_t low = units[++i];
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::uint32_t cp = nextCodePoint(utf8, i);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isControl(cp)) {
      appendEscape(out, cp);
    } else {
      appendUtf8(out, cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace zemcom::inspect
