// What a new status block holds: every byte 0 but the fields of this table. The process that
// creates the block writes them, and the tools read them from here (the layout document's "New
// block" column, the inspector's tests), so the library and what is said of it never differ.
// The values are a format too: a peer built apart reads DLL_GetVersion's module version and the
// volume "not set" from a block nobody has written yet.
#pragma once

#include <zemcom/zemcom.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/block_access.h"

namespace zemcom {

// A 32-bit field and its start value (a signed field's value as it reads, -1 for volume).
struct StartValue {
  std::string_view field;  // the member of StatusBlock
  std::size_t offset;
  std::size_t width;
  std::int64_t value;
};

#define ZEM_START_VALUE(member, value) \
  StartValue { #member, offsetof(StatusBlock, member), sizeof(StatusBlock::member), value }

inline constexpr std::array kStartValues{
    ZEM_START_VALUE(moduleVersion, std::int64_t{ZEM_MODULE_VERSION}),
    ZEM_START_VALUE(volume, std::int64_t{-1}),
};

#undef ZEM_START_VALUE

// Each is one aligned 32-bit word that a single store writes.
consteval bool startValuesAreWords() {
  for (const StartValue& start : kStartValues) {
    if (start.width != 4 || start.offset % 4 != 0 || start.value < INT32_MIN ||
        start.value > UINT32_MAX) {
      return false;
    }
  }
  return true;
}
static_assert(startValuesAreWords());

// Writes the start values into zero-filled memory, in the table's order.
inline void writeStartValues(StatusBlock& block) {
  auto* bytes = reinterpret_cast<unsigned char*>(&block);
  for (const StartValue& start : kStartValues) {
    // A signed field is written through its unsigned twin, which may alias it.
    storeShared(*reinterpret_cast<std::uint32_t*>(bytes + start.offset),
                static_cast<std::uint32_t>(start.value));
  }
}

}  // namespace zemcom
