// UTF-16 texts of the interface, to and from what the terminal shows (UTF-8).
#pragma once

#include <zemcom/zemcom.h>

#include <cstddef>
#include <string>

namespace zemcom::demo {

// The text up to its 0 unit, reading no more than `capacity` units. A unit that is no part of
// a valid UTF-16 sequence shows as U+FFFD.
std::string toUtf8(const ZemUnit* text, std::size_t capacity);

inline std::string toUtf8(const ZemString& text) { return toUtf8(text.text, ZEM_TEXT_UNITS); }

// Copies a 0-terminated UTF-16 literal into a field of `capacity` units, cut to fit.
void copyText(ZemUnit* field, std::size_t capacity, const char16_t* text);

}  // namespace zemcom::demo
