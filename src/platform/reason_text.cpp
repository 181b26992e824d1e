// The reason text that a failed opening carries (Opening, platform.h): portable, for both
// backends.
#include <algorithm>

#include "platform/platform.h"

namespace zemcom::platform {

ReasonText& ReasonText::append(std::string_view text) noexcept {
  // Text beyond the remaining room is cut off silently, so length_ never passes kCapacity and
  // appending to a full buffer changes nothing.
  const std::size_t room = kCapacity - length_;
  const std::size_t taken = std::min(room, text.size());
  std::copy_n(text.data(), taken, text_ + length_);
  length_ += taken;
  return *this;
}

ReasonText& ReasonText::appendNumber(std::uint64_t value) noexcept {
  char digits[24];
  std::size_t count = 0;
  // The body runs once even for 0, which gives "0". Digits come out lowest first, 507 as 7, 0, 5,
  // hence the reversal; the largest 64-bit value takes 20 places.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::reverse(digits, digits + count);
  return append(std::string_view(digits, count));
}

ReasonText& ReasonText::appendMode(unsigned mode) noexcept {
  // Only the low twelve bits are shown, in octal: 0100644 gives 0644.
  const char digits[4] = {
      static_cast<char>('0' + ((mode >> 9) & 7)), static_cast<char>('0' + ((mode >> 6) & 7)),
      static_cast<char>('0' + ((mode >> 3) & 7)), static_cast<char>('0' + (mode & 7))};
  return append(std::string_view(digits, 4));
}

ReasonText& ReasonText::appendHex(std::uint32_t value) noexcept {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  char text[10] = {'0', 'x'};
  // Highest four bits first, with leading zeros kept: 5 becomes 0x00000005.
  for (int i = 0; i < 8; ++i) text[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xFU];
  return append(std::string_view(text, sizeof text));
}

}  // namespace zemcom::platform
