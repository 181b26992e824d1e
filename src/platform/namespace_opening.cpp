// The reason text and the outcome of opening the objects place: portable, for both backends.
#include <algorithm>

#include "platform/platform.h"

namespace zemcom::platform {

ReasonText& ReasonText::append(std::string_view text) noexcept {
  const std::size_t room = kCapacity - length_;
  const std::size_t taken = std::min(room, text.size());
  std::copy_n(text.data(), taken, text_ + length_);
  length_ += taken;
  return *this;
}

ReasonText& ReasonText::appendNumber(unsigned long value) noexcept {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::reverse(digits, digits + count);
  return append(std::string_view(digits, count));
}

ReasonText& ReasonText::appendMode(unsigned mode) noexcept {
  const char digits[4] = {
      static_cast<char>('0' + ((mode >> 9) & 7)), static_cast<char>('0' + ((mode >> 6) & 7)),
      static_cast<char>('0' + ((mode >> 3) & 7)), static_cast<char>('0' + (mode & 7))};
  return append(std::string_view(digits, 4));
}

NamespaceOpening NamespaceOpening::opened(ObjectNamespace ns) noexcept {
  NamespaceOpening result;
  result.ns_.emplace(std::move(ns));
  return result;
}

NamespaceOpening NamespaceOpening::failed(const ReasonText& reason) noexcept {
  NamespaceOpening result;
  result.reason_ = reason;
  // A reason is never empty, so that an empty one always means "opened".
  if (result.reason_.empty()) result.reason_.append("the objects place could not be opened");
  return result;
}

}  // namespace zemcom::platform
