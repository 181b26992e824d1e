// UTF-16 texts of the interface, to and from what the terminal shows (UTF-8).
#pragma once

#include <zemcom/zemcom.h>

#include <cstddef>
#include <string>

#include "unicode/utf.h"

namespace zemcom::sim {

// The text up to its 0 unit, reading no more than `capacity` units. A unit that is no part of
// a valid UTF-16 sequence shows as U+FFFD.
inline std::string toUtf8(const ZemUnit* text, std::size_t capacity) {
  return unicode::utf8FromUtf16Replacing(text, capacity);
}

inline std::string toUtf8(const ZemString& text) { return toUtf8(text.text, ZEM_TEXT_UNITS); }

// Copies a 0-terminated UTF-16 text into a field of `capacity` units, cut to fit.
inline void copyText(ZemUnit* field, std::size_t capacity, const char16_t* text) {
  if (capacity == 0) return;
  std::size_t i = 0;
  for (; i + 1 < capacity && text[i] != 0; ++i) field[i] = text[i];
  field[i] = 0;
}

// UTF-8 (as a script gives it) to UTF-16; invalid bytes become U+FFFD.
std::u16string fromUtf8(const std::string& utf8);

}  // namespace zemcom::sim
