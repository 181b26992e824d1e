// The names that every process loading the library uses, and so the way host and companion
// meet. They are fixed: changing one separates this library from every peer built before.
// kObjects below is the one list of them with their kinds, which the tools and the tests read.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "journal/journal_layout.h"
#include "state/participants_layout.h"

namespace zemcom::names {

inline constexpr std::string_view kStatusBlock = "zemdllmemfilemap";
inline constexpr std::string_view kPaintStart = "ZemStartExtDraw";
inline constexpr std::string_view kPaintFinish = "ZemFinishExtDraw";
inline constexpr std::string_view kHandlerStart = "TarvexHandlerStart";
inline constexpr std::string_view kHandlerFinish = "TarvexHandlerFinish";
inline constexpr std::string_view kListMutex = "MUTEXPROTECTHXLISTZEM";

// Objects of this library's own, beside those every peer knows.
inline constexpr std::string_view kCommandTags = "ZemcomCommandTags";

enum class ObjectKind { mapping, event, mutex };

[[nodiscard]] constexpr std::string_view kindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::mapping:
      return "mapping";
    case ObjectKind::event:
      return "event";
    case ObjectKind::mutex:
      return "mutex";
  }
  return "?";
}

struct NamedObject {
  std::string_view name;
  ObjectKind kind;
};

// Every named object: first those every peer knows (the exchange's own), the block first, then
// those of this library only, which no exchange depends on.
inline constexpr std::array kObjects{
    NamedObject{kStatusBlock, ObjectKind::mapping},
    NamedObject{kPaintStart, ObjectKind::event},
    NamedObject{kPaintFinish, ObjectKind::event},
    NamedObject{kHandlerStart, ObjectKind::event},
    NamedObject{kHandlerFinish, ObjectKind::event},
    NamedObject{kListMutex, ObjectKind::mutex},
    NamedObject{journal::kJournalName, ObjectKind::mapping},
    NamedObject{participants::kMappingName, ObjectKind::mapping},
    NamedObject{kCommandTags, ObjectKind::mapping},
};
inline constexpr std::size_t kExchangeObjectCount = 6;

// The objects every peer knows, in the order of kObjects.
[[nodiscard]] constexpr std::span<const NamedObject, kExchangeObjectCount> exchangeObjects() {
  return std::span(kObjects).first<kExchangeObjectCount>();
}

}  // namespace zemcom::names
