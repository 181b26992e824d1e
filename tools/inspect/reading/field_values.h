// Values of single fields, read from a copy of a record in the block's little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/block_fields.h"

namespace zemcom::inspect {

[[nodiscard]] std::uint32_t readU32(const unsigned char* bytes);
[[nodiscard]] std::int32_t readI32(const unsigned char* bytes);

// Lower-case hex of every byte.
[[nodiscard]] std::string hexBytes(const unsigned char* bytes, std::size_t count);

// A scalar field (unsigned32, signed32, handle32, flag8, byte8) as a decimal number.
[[nodiscard]] std::string decimalValue(const tools::FieldInfo& field, const unsigned char* bytes);

// A text field as UTF-8, up to its first 0 unit.
[[nodiscard]] std::string textValue(const tools::FieldInfo& field, const unsigned char* bytes);

// A time or a span in nanoseconds (not negative) as milliseconds with three decimals
// ("1234.567"), as both forms show the time of a look.
[[nodiscard]] std::string millisecondsText(std::int64_t nanoseconds);

}  // namespace zemcom::inspect
