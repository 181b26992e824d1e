/*
 * Cuts the record's text at each '#' in one forward pass, filling the slots in a fixed order.
 */
#include "exchange/click_details.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "state/block_text.h"

namespace zemcom::click {

ClickDetails splitClickDetails(const ClickRecord& record) {
  ClickDetails details{};
  const std::array<ZemString*, 7> slots{&details.text2, &details.text4, &details.text1,
                                        &details.text7, &details.text3, &details.text5,
                                        &details.text6};
  const ZemUnit* working = record.clickText;
  std::size_t length = text::boundedLength(record.clickText, text::kMaxLength);
  for (ZemString* slot : slots) {
    const std::size_t hash =
        static_cast<std::size_t>(std::find(working, working + length, u'#') - working);
    // Without a '#' the token is empty and the working text still loses one unit.
    const std::size_t tokenLength = hash < length ? hash : 0;
    // No 0 unit is copied; the zeros from details{} end the token.
    std::copy_n(working, tokenLength, slot->text);
    const std::size_t consumed = tokenLength + 1;
    // Tested before subtracting, since the unsigned length would wrap. With "ab#c#", length 5
    // drops by 3 to 2, then "c" consumes 2 and length becomes 0.
    if (consumed >= length) {
      length = 0;
    } else {
      working += consumed;
      length -= consumed;
    }
  }
  return details;
}

}  // namespace zemcom::click
