// Texts of the block for display: UTF-16 to UTF-8, and quoting that keeps whatever the block
// holds from reaching a terminal or a JSON reader as anything but plain characters.
#pragma once

#include <zemcom/zemcom.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zemcom::inspect {

// The units before the first 0 unit (at most `capacity`), as UTF-8. An unpaired surrogate
// becomes U+FFFD.
[[nodiscard]] std::string utf16ToUtf8(const ZemUnit* units, std::size_t capacity);

// The text in double quotes, with '"' and '\\' escaped by a backslash and C0 and C1 control
// characters and DEL written as \uXXXX: a valid JSON string literal, and safe for a terminal,
// since a text in the block can never send escape sequences through it.
[[nodiscard]] std::string quoted(std::string_view utf8);

}  // namespace zemcom::inspect
