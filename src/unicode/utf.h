// The one UTF-8 / UTF-16 codec of the library and its tools. Texts of the interface are UTF-16;
// file names on Linux and what the tools print are UTF-8. A conversion either refuses what is
// not valid text (the library's paths: a name that cannot be converted must never turn into
// another name), or shows it as U+FFFD (what the tools display).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemcom::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point (not a surrogate, at most U+10FFFF) in UTF-8, or in UTF-16.
void appendUtf8(char32_t codePoint, std::string& out);
void appendUtf16(char32_t codePoint, std::u16string& out);

// The code point whose UTF-8 sequence starts at `at`, moving `at` past it. Nothing, with `at`
// unmoved, for a sequence that is ill-formed: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
[[nodiscard]] std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at);

// The whole text in UTF-8. Nothing when it holds a 0 unit or a unit that is no part of a valid
// surrogate pair.
[[nodiscard]] std::optional<std::string> utf8FromUtf16(std::u16string_view text);

// The units before the first 0 unit, reading at most `capacity` of them, in UTF-8 for display:
// a unit that is no part of a valid surrogate pair shows as U+FFFD.
[[nodiscard]] std::string utf8FromUtf16Replacing(const char16_t* units, std::size_t capacity);
// The same into `out`, as many whole code points as `outCapacity` bytes hold, with nothing to
// allocate; the number of bytes written.
std::size_t utf8FromUtf16Into(const char16_t* units, std::size_t capacity, char* out,
                              std::size_t outCapacity);

}  // namespace zemcom::unicode
