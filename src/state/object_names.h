// The names that every process loading the library uses, and so the way host and companion
// meet. They are fixed: changing one separates this library from every peer built before.
#pragma once

#include <string_view>

namespace zemcom::names {

inline constexpr std::string_view kStatusBlock = "zemdllmemfilemap";
inline constexpr std::string_view kPaintStart = "ZemStartExtDraw";
inline constexpr std::string_view kPaintFinish = "ZemFinishExtDraw";
inline constexpr std::string_view kHandlerStart = "TarvexHandlerStart";
inline constexpr std::string_view kHandlerFinish = "TarvexHandlerFinish";
inline constexpr std::string_view kListMutex = "MUTEXPROTECTHXLISTZEM";

// Objects of this library's own, beside those every peer knows.
inline constexpr std::string_view kCommandTags = "ZemcomCommandTags";

}  // namespace zemcom::names
