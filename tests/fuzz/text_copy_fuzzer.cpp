// Fuzzes the copies of caller texts into the block's 500-unit fields: the path setter with a
// terminated text of any length, and the click notice's copy of a record's text, which may lack
// a terminator. The caller's memory is allocated to its exact size, so AddressSanitizer reports
// any read beyond it; the field sits between guard words that must stay untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "state/block_text.h"

namespace {

struct GuardedField {
  std::uint32_t before = 0xA5A5A5A5;
  ZemUnit field[ZEM_TEXT_UNITS];
  std::uint32_t after = 0x5A5A5A5A;
};

void checkField(const GuardedField& guarded, const ZemUnit* source, std::size_t available) {
  if (guarded.before != 0xA5A5A5A5 || guarded.after != 0x5A5A5A5A) std::abort();
  const std::size_t length = zemcom::text::boundedLength(guarded.field, ZEM_TEXT_UNITS);
  if (length > zemcom::text::kMaxLength) std::abort();  // no terminator inside the field
  if (std::memcmp(guarded.field, source, length * sizeof(ZemUnit)) != 0) std::abort();
  if (length < available && length < zemcom::text::kMaxLength && source[length] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t units = size / sizeof(ZemUnit);

  // The path setter: the caller's text is terminated; it may be far longer than the field.
  {
    auto text = std::make_unique<ZemUnit[]>(units + 1);
    std::memcpy(text.get(), data, units * sizeof(ZemUnit));
    text[units] = 0;
    auto guarded = std::make_unique<GuardedField>();
    std::memset(guarded->field, 0xEE, sizeof guarded->field);
    zemcom::text::storeText(guarded->field, text.get());
    checkField(*guarded, text.get(), units + 1);
    const ZemString read = zemcom::text::loadText(guarded->field);
    if (read.text[zemcom::text::kMaxLength] != 0) std::abort();
  }

  // The click notice: a whole record, exactly 1004 bytes, whose text may have no 0 unit.
  {
    auto record = std::make_unique<ClickRecord>();
    std::memset(record.get(), 0x41, sizeof(ClickRecord));
    std::memcpy(record->clickText, data,
                std::min(units, std::size_t{ZEM_TEXT_UNITS}) * sizeof(ZemUnit));
    auto guarded = std::make_unique<GuardedField>();
    zemcom::text::storeText(guarded->field, record->clickText);
    checkField(*guarded, record->clickText, ZEM_TEXT_UNITS);
  }
  return 0;
}
