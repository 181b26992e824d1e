// The values that the inspector test's helper processes set, shared by the helper and the
// test that reads them back through zemcom-inspect.
#pragma once

#include <cstdint>

namespace zemcom::test::inspect_values {

inline constexpr std::int32_t kVolume = 42;
inline constexpr std::uint32_t kHostVersion = 5;
inline constexpr std::uint32_t kCompanionVersion = 7;
inline constexpr std::uint32_t kTargetWindow = 0x00C0FFEE;  // 12648430
// A device path with a character beyond ASCII, to show the text comes out as UTF-8.
inline constexpr char16_t kPath[] = u"\\Storage Card\\K\u00e5re\\tarvex.exe";
inline constexpr char kPathAsJson[] = "\\\\Storage Card\\\\K\xc3\xa5re\\\\tarvex.exe";

}  // namespace zemcom::test::inspect_values
