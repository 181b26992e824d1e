/*
 * Keeps both directions within the field's capacity.
 */
#include "demo_text.h"

#include "unicode/utf.h"

namespace zemcom::demo {

std::string toUtf8(const ZemUnit* text, std::size_t capacity) {
  return unicode::utf8FromUtf16Replacing(text, capacity);
}

void copyText(ZemUnit* field, std::size_t capacity, const char16_t* text) {
  if (capacity == 0) return;
  std::size_t i = 0;
  // Leaves room for the 0: with capacity 4, "abcdef" becomes "abc".
  for (; i + 1 < capacity && text[i] != 0; ++i) field[i] = text[i];
  field[i] = 0;
}

}  // namespace zemcom::demo
