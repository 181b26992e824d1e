// Fuzzes the split of a tapped item's text into its seven fields. The record lies in memory
// allocated to its exact size, so AddressSanitizer reports any read beyond it; its text may
// hold no 0 unit at all. Every field must come out as the '#'-closed field of the text in its
// slot, terminated inside its string, with nothing behind the terminator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "exchange/click_details.h"
#include "state/block_text.h"

namespace {

// The fields of the text that a '#' closes, in order: the text ends at its first 0 unit or
// after 499 units, whichever comes first.
std::vector<std::vector<ZemUnit>> closedFields(const ClickRecord& record) {
  std::vector<std::vector<ZemUnit>> fields;
  std::vector<ZemUnit> current;
  for (std::size_t i = 0; i < zemcom::text::kMaxLength && record.clickText[i] != 0; ++i) {
    if (record.clickText[i] == u'#') {
      fields.push_back(current);
      current.clear();
    } else {
      current.push_back(record.clickText[i]);
    }
  }
  return fields;
}

void expectField(const ZemString& slot, const std::vector<ZemUnit>* field) {
  const std::size_t length = field != nullptr ? field->size() : 0;
  if (length >= ZEM_TEXT_UNITS) std::abort();
  if (length > 0 && std::memcmp(slot.text, field->data(), length * sizeof(ZemUnit)) != 0) {
    std::abort();
  }
  for (std::size_t i = length; i < ZEM_TEXT_UNITS; ++i) {
    if (slot.text[i] != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole record from the input, repeated when the input is shorter than the record, so
  // that short inputs also give texts without a 0 unit.
  auto record = std::make_unique<ClickRecord>();
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.get());
  for (std::size_t i = 0; i < sizeof(ClickRecord); ++i) bytes[i] = size > 0 ? data[i % size] : 0;

  const ClickDetails details = zemcom::click::splitClickDetails(*record);
  if (details.leadingWord != 0) std::abort();

  const auto fields = closedFields(*record);
  const ZemString* slots[] = {&details.text2, &details.text4, &details.text1, &details.text7,
                              &details.text3, &details.text5, &details.text6};
  for (std::size_t k = 0; k < 7; ++k) {
    expectField(*slots[k], k < fields.size() ? &fields[k] : nullptr);
  }
  return 0;
}
