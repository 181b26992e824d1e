/*
 * Turns the raw bytes of one field into a number or text. Values are put together byte by byte,
 * lowest first, so the pointer needs no alignment and the machine's own byte order does not
 * matter. No length is checked against the buffer: the caller must supply all the bytes of the
 * field.
 */
#include "field_values.h"

#include <array>
#include <cstring>

#include "unicode/utf.h"

namespace zemcom::inspect {

std::uint32_t readU32(const unsigned char* bytes) {
  // The bytes 10 27 00 00 (hex) give 10000.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::int32_t readI32(const unsigned char* bytes) {
  return static_cast<std::int32_t>(readU32(bytes));
}

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string decimalValue(const tools::FieldInfo& field, const unsigned char* bytes) {
  switch (field.kind) {
    case tools::FieldKind::signed32:
      return std::to_string(readI32(bytes));
    case tools::FieldKind::flag8:
    case tools::FieldKind::byte8:
      return std::to_string(bytes[0]);
    // Reads four bytes, so a narrower kind needs a case of its own.
    default:
      return std::to_string(readU32(bytes));
  }
}

std::string textValue(const tools::FieldInfo& field, const unsigned char* bytes) {
  std::array<ZemUnit, ZEM_TEXT_UNITS> units{};
  const std::size_t count = field.width / sizeof(ZemUnit);
  for (std::size_t i = 0; i < count && i < units.size(); ++i) {
    units[i] = static_cast<ZemUnit>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  // Units beyond the array's size are cut off.
  return unicode::utf8FromUtf16Replacing(units.data(), count < units.size() ? count : units.size());
}

std::string millisecondsText(std::int64_t nanoseconds) {
  // Times of the monotonic clock and spans between two of its readings are never negative.
  const auto microseconds = static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds) / 1000;
  // Padding keeps leading zeros: 1234067000 ns leaves 67 microseconds, shown as "1234.067".
  // Further digits are cut, not rounded.
  const std::string fraction = std::to_string(microseconds % 1000);
  return std::to_string(microseconds / 1000) + "." + std::string(3 - fraction.size(), '0') +
         fraction;
}

}  // namespace zemcom::inspect
