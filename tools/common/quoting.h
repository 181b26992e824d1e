// Texts of the block for display: quoting that keeps whatever the block holds from reaching a
// terminal or a JSON reader as anything but plain characters. (UTF-16 to UTF-8 is the
// library's codec, unicode/utf.h.)
#pragma once

#include <string>
#include <string_view>

namespace zemcom::tools {

// The text in double quotes, with '"' and '\\' escaped by a backslash and C0 and C1 control
// characters and DEL written as \uXXXX: a valid JSON string literal, and safe for a terminal,
// since a text in the block can never send escape sequences through it. Bytes that are not
// valid UTF-8 (overlong forms and encoded surrogates included) show as U+FFFD.
[[nodiscard]] std::string quoted(std::string_view utf8);

}  // namespace zemcom::tools
