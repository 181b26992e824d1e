// The fields of the shared block and of its two areas, by name, with offsets and widths taken
// from the public header. The inspector decodes with this table and the layout generator prints
// it, so both follow the header itself and never a copy of it.
#pragma once

#include <zemcom/zemcom.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemcom::tools {

enum class FieldKind {
  unsigned32,  // plain 32-bit value
  signed32,    // signed 32-bit value
  handle32,    // a 32-bit window handle
  flag8,       // 0 or 1
  byte8,       // any 8-bit value
  text,        // UTF-16, 500 units including the terminating 0
  words32,     // an opaque record of 32-bit words
  bytes,       // an opaque record of bytes
  gap,         // bytes that no operation sets
  area,        // a record whose own fields are listed in `children`
};

struct FieldInfo {
  std::string_view name;
  std::size_t offset;  // from the start of the enclosing record
  std::size_t width;   // in bytes
  FieldKind kind;
  std::string_view type;     // as the layout table names it
  std::string_view meaning;  // one line for the layout table
  std::span<const FieldInfo> children{};
};

// The exported request that sends command code `code` ("PLUGIN_Route_Show"), or null for a code
// that no request sends.
[[nodiscard]] const char* commandEntryPoint(std::uint32_t code);

[[nodiscard]] std::span<const FieldInfo> statusBlockFields();
[[nodiscard]] std::span<const FieldInfo> commandAreaFields();
[[nodiscard]] std::span<const FieldInfo> replyAreaFields();

// What `field`, at `blockOffset` in the block, holds in a new block, as the layout table says
// it: the start value of the library's table, "empty" for a text and "0" for the rest.
[[nodiscard]] std::string newBlockContent(const FieldInfo& field, std::size_t blockOffset);

// Empty when `fields` cover [0, size) one after the other without hole or overlap (and so do
// the children of every area); otherwise a description of the first mismatch.
[[nodiscard]] std::string checkCoverage(std::span<const FieldInfo> fields, std::size_t size);

}  // namespace zemcom::tools
