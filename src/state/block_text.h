// UTF-16 texts of the block: 500 units including the terminating 0. Nothing is ever read or
// written past a field or a caller's record.
#pragma once

#include <zemcom/zemcom.h>

#include <cstddef>

#include "state/block_access.h"

namespace zemcom::text {

inline constexpr std::size_t kMaxLength = ZEM_TEXT_UNITS - 1;

// Units before the first 0 unit, reading no further than `capacity` units.
[[nodiscard]] inline std::size_t boundedLength(const ZemUnit* source, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && source[length] != 0) ++length;
  return length;
}

// Copies a caller's text into a 500-unit field of the block. A text without a 0 unit within
// its first 499 units is cut there. The first unit is written last, so a reader in another
// process sees the field empty for the time of the copy and never an old tail behind it.
inline void storeText(ZemUnit (&field)[ZEM_TEXT_UNITS], const ZemUnit* source) {
  const std::size_t length = boundedLength(source, kMaxLength);
  storeShared(field[0], ZemUnit{0});
  for (std::size_t i = 1; i < length; ++i) storeShared(field[i], source[i]);
  storeShared(field[length], ZemUnit{0});
  if (length > 0) storeShared(field[0], source[0]);
}

// Copies a 500-unit field of the block up to its first 0 unit into a zero-filled string.
[[nodiscard]] inline ZemString loadText(const ZemUnit (&field)[ZEM_TEXT_UNITS]) {
  ZemString result{};
  for (std::size_t i = 0; i < kMaxLength; ++i) {
    const ZemUnit unit = loadShared(field[i]);
    if (unit == 0) break;
    result.text[i] = unit;
  }
  return result;
}

}  // namespace zemcom::text
