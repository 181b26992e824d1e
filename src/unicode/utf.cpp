/*
 * Converts between UTF-8, UTF-16 and single code points, one code point at a time. UTF-16 input
 * goes through nextOfUtf16 and then encodeUtf8, and the callers differ in what they do with an
 * unpaired surrogate: utf8FromUtf16 refuses the whole text, the other two put kReplacement in its
 * place. decodeUtf8 reads the other way and accepts only the shortest valid form.
 */
#include "unicode/utf.h"

#include <cstring>

namespace zemcom::unicode {
namespace {

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the UTF-16 units at `at` (at most `count` of them), moving `at` past it;
// nothing, with `at` moved past the one unit, when that unit is no part of a valid pair.
std::optional<char32_t> nextOfUtf16(const char16_t* units, std::size_t count, std::size_t& at) {
  // The caller makes sure that `at` is below `count`.
  const char32_t unit = units[at++];
  if (isHighSurrogate(unit) && at < count && isLowSurrogate(units[at])) {
    const char32_t low = units[at++];
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  // Only the one unit is used up, so in D83D 0041 the "A" is still read next.
  if (isHighSurrogate(unit) || isLowSurrogate(unit)) return std::nullopt;
  return unit;
}

}  // namespace

namespace {

// One code point in UTF-8 into `bytes`; its length.
std::size_t encodeUtf8(char32_t c, char (&bytes)[4]) {
  // Does not check its input: surrogates and values above 0x10FFFF must be kept out by the caller.
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  // For example 0x20AC becomes E2 82 AC.
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

void appendUtf8(char32_t c, std::string& out) {
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

void appendUtf16(char32_t c, std::u16string& out) {
  if (c >= 0x10000) {
    // Leaves 20 bits to split in two: 0x1F600 becomes 0xF600, giving D83D and DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Needs `at` below the size of `s`. On failure `at` stays put, so a caller that wants to go on
// must step past the bad byte itself.
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(s[at + k]);
    if (!isContinuation(byte)) return std::nullopt;
    c = (c << 6) | (byte & 0x3F);
  }
  // `minimum` refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (c < minimum || c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) return std::nullopt;
  at += length;
  return c;
}

std::optional<std::string> utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    // A zero unit is refused like a broken pair, so the result never holds an embedded zero.
    if (text[at] == 0) return std::nullopt;
    const auto c = nextOfUtf16(text.data(), text.size(), at);
    if (!c) return std::nullopt;
    appendUtf8(*c, out);
  }
  return out;
}

// Stops at the first zero or at `capacity`, so the units need no terminator.
std::string utf8FromUtf16Replacing(const char16_t* units, std::size_t capacity) {
  std::size_t count = 0;
  while (count < capacity && units[count] != 0) ++count;
  std::string out;
  for (std::size_t at = 0; at < count;) {
    appendUtf8(nextOfUtf16(units, count, at).value_or(kReplacement), out);
  }
  return out;
}

std::size_t utf8FromUtf16Into(const char16_t* units, std::size_t capacity, char* out,
                              std::size_t outCapacity) {
  std::size_t count = 0;
  while (count < capacity && units[count] != 0) ++count;
  std::size_t length = 0;
  for (std::size_t at = 0; at < count;) {
    char bytes[4];
    const std::size_t size =
        encodeUtf8(nextOfUtf16(units, count, at).value_or(kReplacement), bytes);
    // Stops before a code point that would not fit whole: with room for 4 bytes, two 3-byte
    // characters give 3. No terminator is written.
    if (length + size > outCapacity) break;
    std::memcpy(out + length, bytes, size);
    length += size;
  }
  return length;
}

}  // namespace zemcom::unicode
